#include "ui/frmCtrlU.h"

#include "data/Ansi.h"
#include "data/CtrlEdit.h"
#include "data/IntText.h"
#include "ui/EditorLeave.h"
#include "ui/ErrorBox.h"
#include "ui/Fonts.h"
#include "ui/ScreenCentre.h"

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

constexpr int kFontPixelSize = 13;
const QColor kGray(128, 128, 128);
const QColor kSilver(192, 192, 192);

QString SerialText(std::uint16_t serial) {
    return QStringLiteral("%1").arg(serial, 4, 16, QLatin1Char('0')).toUpper();
}

// A whole number from 0 to 255 into the field; a negative one wraps. Anything else puts the
// field's value back into the edit.
void ReadByte(QLineEdit* edit, std::uint8_t& field) {
    const auto value = ReadIntText(edit->text().toStdString());
    if (!value || *value >= 256) {
        edit->setText(QString::number(field));
        return;
    }
    field = static_cast<std::uint8_t>(*value);
}

// Up to four hexadecimal digits, without a prefix of their own.
void ReadSerial(QLineEdit* edit, std::uint16_t& serial) {
    const QString text = edit->text();
    const auto value =
        text.size() <= 4 ? ReadIntText("$" + text.toStdString()) : std::optional<std::int32_t>();
    if (!value) {
        edit->setText(SerialText(serial));
        return;
    }
    serial = static_cast<std::uint16_t>(*value);
}

QLabel* MakeLabel(const char* text, QWidget* parent, int top) {
    auto* label = new QLabel(QString::fromLatin1(text), parent);
    label->move(8, top);
    label->adjustSize();
    return label;
}

QLineEdit* MakeEdit(const char* name, QWidget* parent, int top, int width) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setFrame(false);
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Base, kSilver);
    edit->setPalette(palette);
    edit->setGeometry(96, top, width, 16);
    return edit;
}

} // namespace

TfrmCtrl::TfrmCtrl(Source source, SaveEdited saveEdited, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      m_source(std::move(source)), m_saveEdited(std::move(saveEdited)) {
    setObjectName(QStringLiteral("frmCtrl"));
    setWindowTitle(QStringLiteral("Controller Definition"));
    setFont(DialogFont(kFontPixelSize));
    setFixedSize(467, 222);
    setModal(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, kGray);
    setPalette(palette);
    setAutoFillBackground(true);

    Bevel1 = new QFrame(this);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setFrameStyle(QFrame::Box | QFrame::Sunken);
    Bevel1->setGeometry(0, 0, 273, 217);

    MakeLabel("Name:", this, 16);
    MakeLabel("Unlock time:", this, 64);
    MakeLabel("Open time", this, 80);
    MakeLabel("Alarm time:", this, 96);
    MakeLabel("Inv.Card.St.:", this, 120);
    MakeLabel("Serial:", this, 144);
    MakeLabel("In Area:", this, 168);
    MakeLabel("Out Area:", this, 184);

    edName = MakeEdit("edName", this, 16, 169);
    edDUT = MakeEdit("edDUT", this, 64, 41);
    edDOT = MakeEdit("edDOT", this, 80, 41);
    edAT = MakeEdit("edAT", this, 96, 41);
    edICS = MakeEdit("edICS", this, 120, 41);
    edSN = MakeEdit("edSN", this, 144, 41);
    edInArea = MakeEdit("edInArea", this, 168, 169);
    edOutArea = MakeEdit("edOutArea", this, 184, 169);

    GroupBox1 = new QGroupBox(QStringLiteral(" Options "), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(280, 0, 185, 177);
    const auto box = [this](const char* name, const char* text, int top) {
        auto* check = new QCheckBox(QString::fromLatin1(text), GroupBox1);
        check->setObjectName(QString::fromLatin1(name));
        check->setGeometry(8, top, 169, 17);
        return check;
    };
    chkbRelD = box("chkbRelD", "Relock door", 16);
    chkbRelDO = box("chkbRelDO", "Relock on door opening", 32);
    chkbInvAl = box("chkbInvAl", "Inverted alarm", 56);
    chkbInvLo = box("chkbInvLo", "Inverted lock", 72);
    chkbInvCM = box("chkbInvCM", "CM-NO", 96);
    chkbInvRex = box("chkbInvRex", "REX-NO", 112);
    chkbDUR = box("chkbDUR", "Door unlock reading", 136);
    chkbDOR = box("chkbDOR", "Door open reading", 152);

    btOK = new QPushButton(QStringLiteral("OK"), this);
    btOK->setObjectName(QStringLiteral("btOK"));
    btOK->setGeometry(392, 192, 75, 25);
    btOK->setDefault(true);
    btCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    btCancel->setGeometry(304, 192, 75, 25);

    QWidget* previous = nullptr;
    const auto chain = [&previous](QWidget* next) {
        if (previous != nullptr)
            QWidget::setTabOrder(previous, next);
        previous = next;
    };
    for (QCheckBox* check : optionBoxes())
        chain(check);
    for (QWidget* w : std::initializer_list<QWidget*>{edDUT, edDOT, edAT, edSN, edInArea, edOutArea,
                                                      btOK, btCancel, edICS, edName})
        chain(w);
    chkbRelD->setFocus();

    for (QLineEdit* edit : edits())
        edit->installEventFilter(this);
    for (QCheckBox* check : optionBoxes())
        connect(check, &QCheckBox::clicked, this, [this] { Guarded([this] { edNameExit(); }); });
    connect(btOK, &QPushButton::clicked, this, [this] { Guarded([this] { btOKClick(); }); });
    connect(btCancel, &QPushButton::clicked, this, &TfrmCtrl::btCancelClick);
}

std::array<QCheckBox*, 8> TfrmCtrl::optionBoxes() const {
    return {chkbRelD, chkbRelDO, chkbInvAl, chkbInvLo, chkbInvCM, chkbInvRex, chkbDUR, chkbDOR};
}

std::array<QLineEdit*, 8> TfrmCtrl::edits() const {
    return {edName, edDUT, edDOT, edAT, edICS, edSN, edInArea, edOutArea};
}

void TfrmCtrl::showEvent(QShowEvent* e) {
    if (!m_centred)
        m_centred = CentreOnScreen(*this);
    QDialog::showEvent(e);
    if (e->spontaneous())
        return;
    ActivateShowing(*this, [this] { FormActivate(); });
}

bool TfrmCtrl::eventFilter(QObject* watched, QEvent* e) {
    if (LeavesEditor(e))
        Guarded([this] { edNameExit(); });
    return QDialog::eventFilter(watched, e);
}

void TfrmCtrl::keyPressEvent(QKeyEvent* e) {
    // Enter presses OK without moving the focus; the edit being left is read first, so that
    // what was typed into it is not lost.
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) &&
        qobject_cast<QLineEdit*>(focusWidget()) != nullptr)
        Guarded([this] { edNameExit(); });
    QDialog::keyPressEvent(e);
}

void TfrmCtrl::FormActivate() {
    Filling = 1;
    m_base = m_source();
    WorkRec = m_base;
    FillControls();
}

void TfrmCtrl::FillControls() {
    Filling = 1;
    edName->setText(FromAnsi(WorkRec.Name.str()));
    edDUT->setText(QString::number(WorkRec.DUT));
    edDOT->setText(QString::number(WorkRec.DOT));
    edAT->setText(QString::number(WorkRec.AT));
    edICS->setText(QString::number(WorkRec.ICS));
    edSN->setText(SerialText(WorkRec.Serial));
    edInArea->setText(FromAnsi(WorkRec.InArea.str()));
    edOutArea->setText(FromAnsi(WorkRec.OutArea.str()));
    const auto boxes = optionBoxes();
    for (std::size_t bit = 0; bit < boxes.size(); ++bit)
        boxes[bit]->setChecked((WorkRec.Options >> bit & 1) != 0);
    Filling = 0;
}

void TfrmCtrl::edNameExit() {
    ReadControls();
}

void TfrmCtrl::ReadControls() {
    if (Filling != 0)
        return;
    WorkRec.Name.set(ToAnsi(edName->text()));
    ReadByte(edDUT, WorkRec.DUT);
    ReadByte(edDOT, WorkRec.DOT);
    ReadByte(edAT, WorkRec.AT);
    ReadByte(edICS, WorkRec.ICS);
    ReadSerial(edSN, WorkRec.Serial);
    WorkRec.InArea.set(ToAnsi(edInArea->text()));
    WorkRec.OutArea.set(ToAnsi(edOutArea->text()));
    std::uint8_t options = 0;
    const auto boxes = optionBoxes();
    for (std::size_t bit = 0; bit < boxes.size(); ++bit)
        if (boxes[bit]->isChecked())
            options |= static_cast<std::uint8_t>(1u << bit);
    WorkRec.Options = options;
}

void TfrmCtrl::btOKClick() {
    accept();
    m_saveEdited(m_base, WorkRec);
}

void TfrmCtrl::btCancelClick() {
    reject();
}
