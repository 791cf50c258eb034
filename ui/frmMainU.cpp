#include "ui/frmMainU.h"

#include "data/Ansi.h"
#include "data/ProductVersion.h"
#include "data/WorkFiles.h"
#include "ui/ConfigEditor.h"
#include "ui/ErrorBox.h"
#include "ui/EventListModel.h"
#include "ui/Fonts.h"
#include "ui/ScreenCentre.h"
#include "ui/SiteView.h"
#include "ui/frmCtrlU.h"
#include "ui/frmHistoryU.h"
#include "ui/frmSiteCardsU.h"
#include "ui/frmUsersU.h"

#include <QAction>
#include <QCloseEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>
#include <QTableView>

namespace {

// Every line of the event list is one item height high.
constexpr int kEventItemHeight = 13;

// Enter on a focused button clicks it, as Space does.
QPushButton* MakeButton(const char* name, const char* text, QWidget* parent, int left, int top) {
    auto* button = new QPushButton(QString::fromLatin1(text), parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(left, top, 113, 38);
    button->setAutoDefault(true);
    return button;
}

} // namespace

TfrmMain::TfrmMain(const IClock& clock, QString workDir, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      m_clock(clock), m_workDir(std::move(workDir)) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QString::fromLatin1(kTitle));
    setFont(MainWindowFont());
    setFixedSize(845, 572);

    lbEventsItems = new TEventListModel(this);
    // A one-column table without headers or grid: unlike a list view it needs no relayout of
    // every row when a line is inserted, so a drain stays cheap with a million lines.
    lbEvents = new QTableView(this);
    lbEvents->setObjectName(QStringLiteral("lbEvents"));
    lbEvents->setModel(lbEventsItems);
    lbEvents->horizontalHeader()->hide();
    lbEvents->horizontalHeader()->setStretchLastSection(true);
    lbEvents->verticalHeader()->hide();
    lbEvents->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    lbEvents->verticalHeader()->setMinimumSectionSize(kEventItemHeight);
    lbEvents->verticalHeader()->setDefaultSectionSize(kEventItemHeight);
    lbEvents->setShowGrid(false);
    lbEvents->setWordWrap(false);
    lbEvents->setSelectionMode(QAbstractItemView::SingleSelection);
    lbEvents->setSelectionBehavior(QAbstractItemView::SelectRows);
    lbEvents->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lbEvents->setTabKeyNavigation(false); // Tab moves on to the next control, as in a list box
    lbEvents->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lbEvents->setGeometry(0, 0, 1097, 363); // wider than the window, which clips it

    memSysLogs = new QPlainTextEdit(this);
    memSysLogs->setObjectName(QStringLiteral("memSysLogs"));
    memSysLogs->setReadOnly(true);
    memSysLogs->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memSysLogs->setGeometry(0, 378, 586, 158);

    lblShowComms = new QLabel(QStringLiteral("Communicating"), this);
    lblShowComms->setObjectName(QStringLiteral("lblShowComms"));
    lblShowComms->setGeometry(599, 378, 88, 13);

    EditCOM_Button = MakeButton("EditCOM_Button", "Edit COM port", this, 599, 410);
    EditCTRL_Button = MakeButton("EditCTRL_Button", "Edit CTRL", this, 599, 450);
    Users_Button = MakeButton("Users_Button", "Users", this, 731, 369);
    Settings_Button = MakeButton("Settings_Button", "Settings", this, 731, 410);
    SelectCTRL_Button = MakeButton("SelectCTRL_Button", "Select CTRL", this, 731, 450);
    EXIT_Button = MakeButton("EXIT_Button", "Exit", this, 731, 498);
    History_Button = MakeButton("History_Button", "History", this, 599, 498);

    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setSizeGripEnabled(false);
    StatusBar->setGeometry(0, 553, 845, 19);

    QWidget::setTabOrder(memSysLogs, Settings_Button);
    QWidget::setTabOrder(Settings_Button, Users_Button);
    QWidget::setTabOrder(Users_Button, EXIT_Button);
    QWidget::setTabOrder(EXIT_Button, History_Button);
    QWidget::setTabOrder(History_Button, lbEvents);
    QWidget::setTabOrder(lbEvents, SelectCTRL_Button);
    QWidget::setTabOrder(SelectCTRL_Button, EditCTRL_Button);
    QWidget::setTabOrder(EditCTRL_Button, EditCOM_Button);
    memSysLogs->setFocus();

    connectButton(EditCOM_Button, &TfrmMain::EditCOMPortButtonClick);
    connectButton(EditCTRL_Button, &TfrmMain::EditCTRLButtonClick);
    connectButton(Users_Button, &TfrmMain::Users_ButtonClick);
    connectButton(Settings_Button, &TfrmMain::Settings_ButtonClick);
    connectButton(SelectCTRL_Button, &TfrmMain::SelectCTRL_ButtonClick);
    connectButton(EXIT_Button, &TfrmMain::EXIT_ButtonClick);
    connectButton(History_Button, &TfrmMain::History_ButtonClick);
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), this), &QShortcut::activated,
            History_Button, &QPushButton::click);
}

TfrmMain::~TfrmMain() = default;

void TfrmMain::ShowSiteState(const QString& text) {
    auto* label = StatusBar->findChild<QLabel*>(QStringLiteral("lbSite"));
    if (label == nullptr) {
        label = new QLabel(StatusBar);
        label->setObjectName(QStringLiteral("lbSite"));
        StatusBar->addPermanentWidget(label);
    }
    label->setText(text);
}

void TfrmMain::connectButton(QPushButton* button, void (TfrmMain::*handler)()) {
    connect(button, &QPushButton::clicked, this,
            [this, handler] { Guarded([this, handler] { (this->*handler)(); }); });
}

void TfrmMain::AttachSiteCards(TfrmSiteCards& siteCards) {
    auto* open = new QAction(QStringLiteral("Site cards..."), this);
    open->setObjectName(QStringLiteral("SiteCards_Action"));
    open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
    connect(open, &QAction::triggered, this,
            [&siteCards] { Guarded([&siteCards] { siteCards.ShowWindow(); }); });
    addAction(open);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

void TfrmMain::ShowSite(ISiteView& site, TfrmSelCtrl& selCtrl) {
    m_site = &site;
    m_selCtrl = &selCtrl;
}

bool TfrmMain::event(QEvent* e) {
    if (e->type() == QEvent::WindowActivate && !m_activated) {
        // Queued, so that the selection dialog does not run inside the activation itself.
        QTimer::singleShot(0, this, [this] { Guarded([this] { FormActivate(); }); });
    }
    return QWidget::event(e);
}

void TfrmMain::showEvent(QShowEvent* e) {
    if (!m_centred)
        m_centred = CentreOnScreen(*this);
    QWidget::showEvent(e);
}

void TfrmMain::FormActivate() {
    if (m_activated)
        return;
    m_activated = true;
    setWindowTitle(windowTitle() + ProductVersionText() + QStringLiteral(" - "));
    m_site->Activate();
}

void TfrmMain::Users_ButtonClick() {
    if (m_users != nullptr)
        m_users->ShowModal();
}

void TfrmMain::Settings_ButtonClick() {
    // Modal without a loop of its own: the tick that handled the click ends, and the engine
    // keeps stepping while the dialog is open.
    m_ctrl->show();
}

void TfrmMain::SelectCTRL_ButtonClick() {
    m_site->SelectController();
}

void TfrmMain::EditCTRLButtonClick() {
    openConfigFile(QStringLiteral("ctrls.txt"));
}

void TfrmMain::EditCOMPortButtonClick() {
    openConfigFile(QStringLiteral("tarvik.ini"));
}

void TfrmMain::EXIT_ButtonClick() {
    close();
}

void TfrmMain::History_ButtonClick() {
    if (m_history == nullptr)
        m_history = new TfrmHistory(m_site->NewHistorySource(), this);
    m_history->show();
    m_history->raise();
    m_history->activateWindow();
}

void TfrmMain::closeEvent(QCloseEvent* e) {
    try {
        if (m_site->Close()) {
            e->accept();
            return;
        }
    } catch (const std::exception& error) {
        ShowErrorBox(ErrorText(error));
    }
    e->ignore();
}

void TfrmMain::keyPressEvent(QKeyEvent* e) {
    // Exit is the window's cancel button: Esc that the focused control leaves to the window.
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        EXIT_ButtonClick();
        return;
    }
    QWidget::keyPressEvent(e);
}

void TfrmMain::addEventLine(const std::string& line) {
    lbEventsItems->add(line);
    m_eventsAdded = true;
}

void TfrmMain::AddLine(const QString& line) {
    if (!m_eventsAdded)
        QTimer::singleShot(0, this, &TfrmMain::SelectLastEvent);
    addEventLine(ToAnsi(line));
}

void TfrmMain::AddLines(const QStringList& lines) {
    if (lines.isEmpty())
        return;
    std::vector<std::string> ansi;
    ansi.reserve(static_cast<std::size_t>(lines.size()));
    for (const QString& line : lines)
        ansi.push_back(ToAnsi(line));
    if (!m_eventsAdded)
        QTimer::singleShot(0, this, &TfrmMain::SelectLastEvent);
    lbEventsItems->addAll(std::move(ansi));
    m_eventsAdded = true;
}

void TfrmMain::addSysLine(const std::string& line) {
    memSysLogs->appendPlainText(FromAnsi(line));
}

void TfrmMain::SelectLastEvent() {
    if (!m_eventsAdded)
        return;
    m_eventsAdded = false;
    const int rows = lbEventsItems->rowCount();
    if (rows == 0)
        return;
    lbEvents->setCurrentIndex(lbEventsItems->index(rows - 1));
    // Setting it does not scroll when the current row stays (a line sorted in above it), and
    // the view lays new rows out later: the last line is the bottom of the list.
    lbEvents->scrollToBottom();
}

void TfrmMain::ShowCommsBusy(bool busy) {
    QPalette palette = lblShowComms->palette();
    palette.setColor(QPalette::WindowText, busy ? QColor(255, 0, 0) : QColor(128, 128, 128));
    lblShowComms->setPalette(palette);
}

void TfrmMain::RestartEvents() {
    // With every controller served, the list holds the others' lines too: it stays.
    if (!m_all)
        lbEventsItems->clear();
}

void TfrmMain::openConfigFile(const QString& name) {
    const QString file = WorkFileName(m_workDir, name);
    const LaunchResult launch = OpenInEditor(file);
    if (launch.started)
        ShowInfoBox(QStringLiteral("Please restart program to see the changes take effect"));
    else
        ShowErrorBox(QStringLiteral("Sorry - Not able to open the  file: \"%1\"\r\nError: %2\r\n%3")
                         .arg(file)
                         .arg(launch.code)
                         .arg(launch.reason));
}
