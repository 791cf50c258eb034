#pragma once

#include "data/SystemRec.h"

#include <QDialog>

#include <array>
#include <cstdint>
#include <functional>

class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The controller definition dialog: name, door timings, serial number, area texts and the eight
// option bits of the selected controller. It edits its own copy of the main system record and
// brings back on OK only what it changed, so what the engine changed meanwhile stays.
class TfrmCtrl final : public QDialog {
    Q_OBJECT
public:
    // The selected controller's record as its edits will find it. Raises an error for the box
    // when there is none to show.
    using Source = std::function<TSystemRec()>;
    // After OK, saveEdited is given the record as the showing took it (base) and as the dialog
    // left it (work), to go to the controller's record as one edit: the fields that differ,
    // a typed serial among them. It raises an error for the box when the edit is refused.
    using SaveEdited = std::function<void(const TSystemRec& base, const TSystemRec& work)>;
    TfrmCtrl(Source source, SaveEdited saveEdited, QWidget* parent = nullptr);

    // Handlers. Errors of the platform (IoError) escape them to the standard error box.
    void FormActivate();
    void FillControls();
    void edNameExit();
    void ReadControls();
    void btOKClick();
    void btCancelClick();

    TSystemRec WorkRec{};
    std::uint8_t Filling = 0;

    QFrame* Bevel1;
    QLineEdit* edName;
    QLineEdit* edDUT;
    QLineEdit* edDOT;
    QLineEdit* edAT;
    QLineEdit* edICS;
    QLineEdit* edSN;
    QLineEdit* edInArea;
    QLineEdit* edOutArea;
    QGroupBox* GroupBox1;
    // Options bit 0 to bit 7.
    QCheckBox* chkbRelD;
    QCheckBox* chkbRelDO;
    QCheckBox* chkbInvAl;
    QCheckBox* chkbInvLo;
    QCheckBox* chkbInvCM;
    QCheckBox* chkbInvRex;
    QCheckBox* chkbDUR;
    QCheckBox* chkbDOR;
    QPushButton* btOK;
    QPushButton* btCancel;

protected:
    void showEvent(QShowEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    std::array<QCheckBox*, 8> optionBoxes() const;
    std::array<QLineEdit*, 8> edits() const;

    Source m_source;
    SaveEdited m_saveEdited;
    TSystemRec m_base{}; // the record as this showing found it
    bool m_centred = false;
};
