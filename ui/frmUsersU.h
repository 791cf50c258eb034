#pragma once

#include "data/SystemRec.h"

#include <QDialog>

#include <functional>
#include <memory>

class QFileDialog;
class QKeyEvent;
class QLineEdit;
class QPushButton;
class TMaskEdit;
class TStringGrid;
struct TUsersEdit;

// The users dialog: the 512 card positions of the selected controller in a grid, edited in a
// copy of its record (WorkRec). OK hands on only what this showing changed, so engine steps that
// run while it is open keep their changes. Export writes the positions of the record to a CSV
// file; Import reads one and hands it on at once.
class TfrmUsers final : public QDialog {
    Q_OBJECT
public:
    // The selected controller's record as its edits will find it. Raises an error for the box
    // when there is none to show.
    using Source = std::function<TSystemRec()>;
    // After OK and after an import, saveEdited is given what the showing changed, to go to the
    // controller's record as one edit. It raises an error for the box when the edit is refused.
    using SaveEdited = std::function<void(const TUsersEdit& edit)>;
    TfrmUsers(Source source, QString workDir, SaveEdited saveEdited, QWidget* parent = nullptr);
    ~TfrmUsers() override;

    // Opens the dialog modally and returns at once, so that the engine keeps stepping.
    void ShowModal();

    // Runs a file dialog and gives the chosen file, empty when cancelled. Tests replace it.
    std::function<QString(QFileDialog& dialog)> RunFileDialog;

    // Handlers. Errors (IoError, ConvertError) escape them to the standard error box.
    void FormActivate();
    void sgUsersKeyDown(QKeyEvent* e);
    void edCardKeyPress(QKeyEvent* e);
    void edCardExit();
    void edTextExit();
    void Button1Click(); // Re-Load
    void Button2Click(); // Re-Send
    void Button3Click(); // Export
    void Button4Click(); // Import
    void btOKClick();

    TStringGrid* sgUsers;
    TMaskEdit* edCard;
    QLineEdit* edText;
    QPushButton* btOK;
    QPushButton* btCancel;
    QPushButton* Button1;
    QPushButton* Button2;
    QPushButton* Button3;
    QPushButton* Button4;
    QFileDialog* od;
    QFileDialog* sd;

protected:
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void openEditor(QWidget* editor, const QString& text);
    void writeEditedCell(const QString& text);
    QString csvFolder() const;
    void connectButton(QPushButton* button, void (TfrmUsers::*handler)());

    // The record into m_edit as the showing starts from it.
    void takeRecord();

    Source m_source;
    QString m_workDir;
    SaveEdited m_saveEdited;
    std::unique_ptr<TUsersEdit> m_edit; // WorkRec, the main record as taken, the flags set
    int m_editCol = 1;
    int m_editRow = 1;
};
