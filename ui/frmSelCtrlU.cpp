#include "ui/frmSelCtrlU.h"

#include "ui/Fonts.h"

#include <QEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>

TfrmSelCtrl::TfrmSelCtrl(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("frmSelCtrl"));
    setWindowTitle(QStringLiteral("Select CTRL"));
    setFont(DialogFont());
    setFixedSize(126, 280);
    move(604, 247);

    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->setGeometry(0, 16, 121, 225);
    Button1 = new QPushButton(QStringLiteral("Select"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(40, 248, 75, 25);
    Button1->setDefault(true);

    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    // A double click anywhere in the list selects, also below its last line, where the view
    // itself reports none.
    ListBox1->viewport()->installEventFilter(this);
}

bool TfrmSelCtrl::eventFilter(QObject* watched, QEvent* e) {
    if (watched == ListBox1->viewport() && e->type() == QEvent::MouseButtonDblClick &&
        static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
        accept();
        return true;
    }
    return QDialog::eventFilter(watched, e);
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
