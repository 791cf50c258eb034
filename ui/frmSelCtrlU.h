#pragma once

#include <QDialog>

class QListWidget;
class QPushButton;

// The controller selection dialog. However it is closed (Select, Enter, Esc, a double click,
// the close box), the position selected at that moment is the choice.
class TfrmSelCtrl final : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSelCtrl(QWidget* parent = nullptr);

    // The selected list position, -1 when nothing is selected.
    int ItemIndex() const;
    void SetItemIndex(int position);

    QListWidget* ListBox1;
    QPushButton* Button1;

public slots:
    void reject() override; // Esc and the close box select as well

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
};
