#include "ui/frmSelCtrlU.h"

#include "ui/Fonts.h"

#include <QListWidget>
#include <QPushButton>

TfrmSelCtrl::TfrmSelCtrl(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    setWindowTitle(QStringLiteral("Select CTRL"));
    setFont(DialogFont());
    setFixedSize(126, 280);
    move(604, 247);

    ListBox1 = new QListWidget(this);
    ListBox1->setGeometry(0, 16, 121, 225);
    Button1 = new QPushButton(QStringLiteral("Select"), this);
    Button1->setGeometry(40, 248, 75, 25);
    Button1->setDefault(true);

    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    connect(ListBox1, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
}

int TfrmSelCtrl::ItemIndex() const {
    return ListBox1->currentRow();
}

void TfrmSelCtrl::SetItemIndex(int position) {
    ListBox1->setCurrentRow(position);
}

void TfrmSelCtrl::reject() {
    accept();
}
