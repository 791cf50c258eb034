/*
 * Shows the card positions of a controller record in a grid, lets the operator edit them and hands
 * the result to a callback. FormActivate takes the record into m_edit and fills the grid from it.
 * The two editors write into grid cells, while deleted cards and the Re-Load and Re-Send marks go
 * straight into m_edit. btOKClick brings both together by putting the grid's rows into m_edit and
 * passing it to m_saveEdited. Both editors share m_editCol and m_editRow, so openEditor has to run
 * before either exit handler writes. Import goes around the grid: it saves at once and then
 * refills.
 */
#include "ui/frmUsersU.h"

#include "data/Ansi.h"
#include "data/CardCode.h"
#include "data/IoError.h"
#include "data/ReadSmallFile.h"
#include "data/RecordMerge.h"
#include "data/ReplaceFile.h"
#include "data/UsersCsv.h"
#include "data/UsersEdit.h"
#include "data/WorkFiles.h"
#include "ui/EditorLeave.h"
#include "ui/ErrorBox.h"
#include "ui/Fonts.h"
#include "ui/MaskEdit.h"
#include "ui/RecordTextValidator.h"
#include "ui/StringGrid.h"

#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QTimer>

namespace {

// Two letters or digits in upper case, ":", five digits; "_" marks an empty place.
const char* const kCardMask = ">NN:99999;_";

QString CardCell(std::uint32_t card) {
    return QString::fromLatin1(CardToText(card));
}

// Auto-default is off so that Enter does not press a button: in this dialog Enter opens and closes
// the cell editors.
QPushButton* MakeButton(const char* name, const char* text, QWidget* parent, QRect place) {
    auto* button = new QPushButton(QString::fromLatin1(text), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(place);
    button->setAutoDefault(false);
    return button;
}

void SetUpCsvDialog(QFileDialog* dialog, QFileDialog::AcceptMode mode) {
    dialog->setAcceptMode(mode);
    // AnyFile accepts a name that does not exist yet, which an export to a new file needs.
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(QStringLiteral("CSV File (*.csv)"));
    dialog->setDefaultSuffix(QStringLiteral("csv"));
    dialog->setOption(QFileDialog::DontConfirmOverwrite);
    dialog->setOption(QFileDialog::ReadOnly, false);
    dialog->setSizeGripEnabled(true);
}

// A cancelled dialog and an empty selection both give an empty string, which the callers take as
// the sign to stop.
QString RunQtFileDialog(QFileDialog& dialog) {
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().front();
}

// The card fields an import could not read, each with its line and position: those lines were
// left out. One arg() call each, so that a "%" in the file's name or field stays as it is.
QString DroppedCardsText(const QString& file, const std::vector<TDroppedCard>& dropped) {
    // Picks singular or plural wording. One dropped field in a.csv gives "a.csv: 1 card field
    // could not be read; its line was not imported, its position stays as it was:", two give "2
    // card fields", "their lines were" and "their positions stay as they were".
    const bool one = dropped.size() == 1;
    QString text =
        QStringLiteral("%1: %2 card field%3 could not be read; %4 not imported, %5 as %6:")
            .arg(file, QString::number(dropped.size()), one ? QString() : QStringLiteral("s"),
                 one ? QStringLiteral("its line was") : QStringLiteral("their lines were"),
                 one ? QStringLiteral("its position stays")
                     : QStringLiteral("their positions stay"),
                 one ? QStringLiteral("it was") : QStringLiteral("they were"));
    for (const TDroppedCard& d : dropped)
        text += QStringLiteral("\nline %1 (position %2): '%3'")
                    .arg(QString::number(d.Line), QString::number(d.Position),
                         FromAnsi(ControlsToSpaces(d.Text)));
    return text;
}

} // namespace

// Builds the window once and loads no record; that happens at each showing. m_edit is allocated
// here, so the handlers can use it without a null check.
TfrmUsers::TfrmUsers(Source source, QString workDir, SaveEdited saveEdited, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      RunFileDialog(RunQtFileDialog), m_source(std::move(source)), m_workDir(std::move(workDir)),
      m_saveEdited(std::move(saveEdited)), m_edit(std::make_unique<TUsersEdit>()) {
    setObjectName(QStringLiteral("frmUsers"));
    setWindowTitle(QStringLiteral("Users"));
    setFont(DialogFont());
    setFixedSize(526, 357);

    // The extra row is the heading, so position p sits in row p + 1: with 512 positions the last
    // one, 511, is in row 512. Column 0 numbers the positions, 1 is the card, 2 the name and 3 to
    // 5 the three further texts.
    sgUsers = new TStringGrid(6, kUserCount + 1, this);
    sgUsers->setObjectName(QStringLiteral("sgUsers"));
    sgUsers->setGeometry(8, 8, 513, 305);
    sgUsers->SetRowHeights(20);
    sgUsers->SetColWidth(0, 32);
    sgUsers->OnKeyDown = [this](QKeyEvent* e) { Guarded([this, e] { sgUsersKeyDown(e); }); };

    edCard = new TMaskEdit(QString::fromLatin1(kCardMask), this);
    edCard->setObjectName(QStringLiteral("edCard"));
    edCard->setGeometry(280, 40, 64, 21);
    // Eight characters are the whole mask: two letters or digits, the colon and five digits.
    edCard->setMaxLength(8);
    edCard->hide();
    edCard->OnExit = [this] { edCardExit(); };
    edCard->OnRefused = [this](const QString& refusal) {
        // After the click or key that left the editor has been handled.
        QTimer::singleShot(0, this, [this, refusal] {
            // The click that left the editor may have moved the current cell, so the grid goes
            // back to the cell being edited before the message appears.
            sgUsers->SetCurrent(m_editCol, m_editRow);
            ShowErrorBox(refusal);
            edCard->EndRefusal();
        });
    };
    edCard->installEventFilter(this);

    edText = new QLineEdit(this);
    edText->setObjectName(QStringLiteral("edText"));
    edText->setGeometry(280, 64, 96, 21);
    edText->setValidator(new TRecordTextValidator(edText));
    edText->hide();
    edText->installEventFilter(this);

    btOK = MakeButton("btOK", "OK", this, {440, 320, 75, 25});
    btCancel = MakeButton("btCancel", "Cancel", this, {352, 320, 75, 25});
    Button1 = MakeButton("Button1", "Re-Load", this, {8, 320, 49, 25});
    Button2 = MakeButton("Button2", "Re-Send", this, {64, 320, 49, 25});
    Button3 = MakeButton("Button3", "Export", this, {152, 320, 49, 25});
    Button4 = MakeButton("Button4", "Import", this, {208, 320, 49, 25});
    connectButton(btOK, &TfrmUsers::btOKClick);
    // Cancel is connected directly, so the Refusing check in connectButton does not hold it back.
    // What was edited stays unsaved, and the next showing takes the record again.
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
    connectButton(Button1, &TfrmUsers::Button1Click);
    connectButton(Button2, &TfrmUsers::Button2Click);
    connectButton(Button3, &TfrmUsers::Button3Click);
    connectButton(Button4, &TfrmUsers::Button4Click);

    od = new QFileDialog(this);
    od->setObjectName(QStringLiteral("od"));
    SetUpCsvDialog(od, QFileDialog::AcceptOpen);
    sd = new QFileDialog(this);
    sd->setObjectName(QStringLiteral("sd"));
    SetUpCsvDialog(sd, QFileDialog::AcceptSave);

    sgUsers->SetCurrent(1, 1);
}

// Defined here because the header only declares TUsersEdit, and unique_ptr needs the complete type
// to delete it.
TfrmUsers::~TfrmUsers() = default;

// Refusing is asked at the moment of the click, not when the button is connected. Handlers run
// inside Guarded, so they may throw.
void TfrmUsers::connectButton(QPushButton* button, void (TfrmUsers::*handler)()) {
    connect(button, &QPushButton::clicked, this, [this, handler] {
        // A refused card entry keeps the focus; nothing else happens until it is settled.
        if (!edCard->Refusing())
            Guarded([this, handler] { (this->*handler)(); });
    });
}

void TfrmUsers::ShowModal() {
    // Modality has to be set before show(), as Qt applies a change to a visible window only when
    // it is shown again.
    setWindowModality(Qt::ApplicationModal);
    show();
    raise();
    activateWindow();
}

void TfrmUsers::showEvent(QShowEvent* e) {
    if (screen() != nullptr) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen()->availableGeometry().center());
        move(frame.topLeft());
    }
    QDialog::showEvent(e);
    // A spontaneous show comes from the window system, for example on restoring a minimized
    // window. Loading again then would overwrite cells typed but not yet confirmed.
    if (e->spontaneous())
        return;
    ActivateShowing(*this, [this] { FormActivate(); });
}

void TfrmUsers::takeRecord() {
    // The source is called before m_edit is touched, so when it raises, m_edit keeps what it held.
    const auto rec = std::make_unique<TSystemRec>(m_source());
    TakeUsers(*m_edit, *rec);
}

// Starts over from the current record, replacing whatever was typed in the grid. Button4Click uses
// it too, to show the result of an import.
void TfrmUsers::FormActivate() {
    takeRecord();
    edCard->hide();
    edText->hide();
    sgUsers->SetColWidth(1, 64);
    for (int c = 2; c <= 5; ++c)
        sgUsers->SetColWidth(c, 96);
    const TSystemRec& work = m_edit->Work;
    const QString header[6] = {QStringLiteral("p\\u"),           QStringLiteral("Card"),
                               QStringLiteral("Name"),           FromAnsi(work.UdfCaption1.str()),
                               FromAnsi(work.UdfCaption2.str()), FromAnsi(work.UdfCaption3.str())};
    sgUsers->Fill([&work, &header](int c, int r) -> QString {
        if (r == 0)
            return header[c];
        // Row 0 was answered above, so r - 1 is a valid index from here: row 1 shows number 0 and
        // Users[0].
        const TUserRec& u = work.Users[r - 1];
        switch (c) {
        case 0:
            return QString::number(r - 1);
        case 1:
            return CardCell(u.Card);
        case 2:
            return FromAnsi(u.Name.str());
        case 3:
            return FromAnsi(u.Udf1.str());
        case 4:
            return FromAnsi(u.Udf2.str());
        default:
            return FromAnsi(u.Udf3.str());
        }
    });
    sgUsers->setFocus();
}

void TfrmUsers::openEditor(QWidget* editor, const QString& text) {
    // The cell is remembered because the grid's current cell may already be another one when the
    // editor closes and its text is written.
    m_editCol = sgUsers->Col();
    m_editRow = sgUsers->Row();
    // Over the cell, in the dialog's coordinates.
    const QPoint at = sgUsers->mapTo(this, sgUsers->CellRect(m_editCol, m_editRow).topLeft());
    editor->move(at);
    if (editor == edCard)
        edCard->SetText(text);
    else
        edText->setText(TRecordTextValidator::Editable(text));
    editor->show();
    editor->raise();
    editor->setFocus(Qt::OtherFocusReason);
    // Typing replaces the text, as in the card editor.
    edText->selectAll();
}

void TfrmUsers::sgUsersKeyDown(QKeyEvent* e) {
    // Enter on the numeric keypad carries the keypad modifier, so that one is let through. With
    // Shift, Ctrl or Alt the key is left alone.
    if (e->modifiers() & ~Qt::KeypadModifier)
        return;
    const int c = sgUsers->Col();
    const int r = sgUsers->Row();
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        e->accept();
        if (c == 1)
            openEditor(edCard, sgUsers->Cells(c, r));
        else
            openEditor(edText, sgUsers->Cells(c, r));
    } else if (e->key() == Qt::Key_Delete) {
        e->accept();
        // A text cell is emptied alone: the card keeps its flags as read and is not sent again.
        if (c == 1)
            DeleteUserCard(*m_edit, r - 1);
        // For a card, the cell is emptied as well as m_edit, because btOKClick reads the cards
        // back from the grid.
        sgUsers->SetCell(c, r, QString());
    }
}

void TfrmUsers::edCardKeyPress(QKeyEvent* e) {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        e->accept();
        // Moving the focus to the grid is what ends the entry: the editor then reports through
        // OnExit or OnRefused.
        sgUsers->setFocus(Qt::OtherFocusReason);
    }
}

// Changes the grid alone; the text reaches m_edit when btOKClick collects the rows.
void TfrmUsers::writeEditedCell(const QString& text) {
    sgUsers->SetCell(m_editCol, m_editRow, text);
}

void TfrmUsers::edCardExit() {
    // A changed entry leaves only when complete: an incomplete one is the untyped editor, and
    // the cell keeps what it held rather than getting a card nobody gave.
    if (edCard->hasAcceptableInput())
        writeEditedCell(edCard->Text());
    edCard->hide();
}

void TfrmUsers::edTextExit() {
    // Left as shown, the cell keeps its text: the editor showed it made editable, not changed.
    const QString cell = sgUsers->Cells(m_editCol, m_editRow);
    if (edText->text() != TRecordTextValidator::Editable(cell))
        writeEditedCell(edText->text());
    edText->hide();
}

bool TfrmUsers::eventFilter(QObject* watched, QEvent* e) {
    if (watched == edCard && e->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(e);
        edCardKeyPress(key);
        // Key events start out accepted, so isAccepted() alone would swallow ordinary typing; the
        // key is compared as well. Returning true keeps Enter from the editor and the dialog.
        return key->isAccepted() && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter);
    }
    // A hidden editor is skipped, since the remembered cell may by then belong to the card editor.
    if (watched == edText && LeavesEditor(e) && edText->isVisible())
        edTextExit();
    return QDialog::eventFilter(watched, e);
}

// Sets marks in m_edit without sending anything; they go out with OK.
void TfrmUsers::Button1Click() {
    MarkAllForReading(*m_edit);
}

void TfrmUsers::Button2Click() {
    MarkAllForSending(*m_edit);
}

void TfrmUsers::btOKClick() {
    std::vector<TUserRow> rows(kUserCount);
    for (int p = 0; p < kUserCount; ++p) {
        const int r = p + 1;
        rows[static_cast<std::size_t>(p)] = {
            ToAnsi(sgUsers->Cells(1, r)), ToAnsi(sgUsers->Cells(2, r)),
            ToAnsi(sgUsers->Cells(3, r)), ToAnsi(sgUsers->Cells(4, r)),
            ToAnsi(sgUsers->Cells(5, r))};
    }
    // The order matters on errors: if taking the rows raises, accept() is not reached and the
    // dialog stays open with the operator's entries. An error from m_saveEdited comes when the
    // dialog has already closed.
    TakeUserRows(*m_edit, rows);
    accept();
    m_saveEdited(*m_edit);
}

QString TfrmUsers::csvFolder() const {
    return WorkFileName(m_workDir, QStringLiteral("ImportExport"));
}

void TfrmUsers::Button3Click() {
    // The export is made from the record as it stands now, so cells typed but not confirmed with
    // OK are not in the file.
    takeRecord();
    sd->setDirectory(csvFolder());
    const QString file = RunFileDialog(*sd);
    if (file.isEmpty())
        return;
    ReplaceFile(file, UsersToCsv(m_edit->Work));
}

void TfrmUsers::Button4Click() {
    od->setDirectory(csvFolder());
    const QString file = RunFileDialog(*od);
    if (file.isEmpty())
        return;
    // Taken after the file is chosen, because the engine keeps running while the dialog is open
    // and the import should build on the record's latest state.
    takeRecord();
    // The operator picked the name: a link to a regular file is read as that file.
    const QByteArray bytes = ReadSmallFile(file, kMaxUsersCsvBytes, Links::Follow);
    const TUsersCsv csv =
        ParseUsersCsv(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    // Checked before TakeImport, so a file without a header puts nothing into m_edit and nothing
    // is saved.
    if (!csv.HasHeader)
        throw IoError(file, QStringLiteral("the file holds no header line; nothing imported"));
    TakeImport(*m_edit, csv.Lines);
    // The refill takes the record again: what the import changed is handed on from a copy.
    const auto imported = std::make_unique<TUsersEdit>(*m_edit);
    m_saveEdited(*imported);
    // Refilling after the save lets the grid show the record with the import in it. If the save
    // raises, this is skipped and the grid stays as it was.
    FormActivate();
    // Dropped fields do not stop the import: the readable lines are already handed on when the
    // operator is told about the others.
    if (!csv.Dropped.empty())
        ShowInfoBox(DroppedCardsText(file, csv.Dropped));
}
