// The main window attached to a site's logger through the broker.

#include "data/Ansi.h"
#include "data/WorkFiles.h"
#include "net/RemoteSite.h"
#include "ui/EventListModel.h"
#include "ui/frmMainU.h"
#include "ui/frmSelCtrlU.h"

#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include <stdexcept>

namespace {

// Why an attached window cannot do what the button does.
void Unavailable(QPushButton* button, const char* why) {
    button->setEnabled(false);
    button->setToolTip(QString::fromLatin1(why));
}

} // namespace

void TfrmMain::AttachRemote(TRemoteSite& site, TfrmSelCtrl& selCtrl) {
    m_remote = &site;
    m_selCtrl = &selCtrl;
    Unavailable(EditCOM_Button, "The logger holds the COM port: edit its tarvik.ini on its PC");
    Unavailable(EditCTRL_Button, "The logger's ctrls.txt lists the controllers: edit it on its PC");
    Unavailable(History_Button,
                "The logs are on the logger's PC: search them there (tarvik history)");
    // The line is the logger's: nothing here communicates on it.
    lblShowComms->hide();
    remoteShowRecord();
    remoteShowState();
    connect(&site, &TRemoteSite::eventLine, this,
            [this](std::uint16_t, const QString& line) { addLine(line); });
    connect(&site, &TRemoteSite::systemLine, this,
            [this](std::uint16_t serial, const QString& line) {
                if (m_remoteChosen == serial)
                    memSysLogs->appendPlainText(line);
            });
    connect(&site, &TRemoteSite::replied, this, [this](std::uint16_t serial, const QString& text) {
        // Stamped as the controllers' own messages are.
        memSysLogs->appendPlainText(m_clock.now().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss ")) +
                                    SerialText(serial) + QStringLiteral(" ") + text);
    });
    connect(&site, &TRemoteSite::problem, memSysLogs, &QPlainTextEdit::appendPlainText);
    connect(&site, &TRemoteSite::reachChanged, this, [this] {
        remoteShowRecord();
        remoteShowState();
    });
    connect(&site, &TRemoteSite::recordChanged, this, [this](std::uint16_t serial) {
        if (m_remoteChosen == serial)
            remoteShowRecord();
    });
    connect(&site, &TRemoteSite::controllersChanged, this, [this] {
        remoteFillList();
        remoteShowState();
        remotePreselect();
    });
}

void TfrmMain::addLine(const QString& line) {
    if (!m_eventsAdded)
        QTimer::singleShot(0, this, &TfrmMain::selectLastEvent);
    addEventLine(ToAnsi(line));
}

void TfrmMain::remoteActivate() {
    remoteFillList();
    if (m_preselect >= 0) {
        remotePreselect();
        return;
    }
    // The list fills while the dialog is up, as the logger's statuses come.
    m_selCtrl->SetItemIndex(0);
    m_selCtrl->exec();
    remoteSelect(m_selCtrl->ItemIndex());
}

void TfrmMain::remoteFillList() {
    const auto list = m_remote->Controllers();
    const int row = m_selCtrl->ItemIndex();
    const std::optional<std::uint16_t> current =
        row >= 0 && row < static_cast<int>(m_remoteRows.size())
            ? std::optional<std::uint16_t>(m_remoteRows[static_cast<std::size_t>(row)])
            : m_remoteChosen;
    m_remoteRows.clear();
    m_selCtrl->ListBox1->clear();
    int keep = list.empty() ? -1 : 0;
    for (const TRemoteController& c : list) {
        if (c.serial == current)
            keep = static_cast<int>(m_remoteRows.size());
        m_remoteRows.push_back(c.serial);
        QString text = SerialText(c.serial);
        if (!c.name.isEmpty())
            text += QStringLiteral(" ") + c.name;
        if (!c.online)
            text += QStringLiteral(" (offline)");
        m_selCtrl->ListBox1->addItem(text);
    }
    m_selCtrl->SetItemIndex(keep);
}

void TfrmMain::remotePreselect() {
    // The list position asked for on the command line, once the logger has told it.
    if (!m_activated || m_remoteChosen || m_preselect < 0)
        return;
    const auto list = m_remote->Controllers();
    for (std::size_t row = 0; row < list.size(); ++row)
        if (list[row].position == m_preselect)
            remoteSelect(static_cast<int>(row));
}

void TfrmMain::remoteSelect(int row) {
    if (row < 0 || row >= static_cast<int>(m_remoteRows.size()))
        return;
    const std::uint16_t serial = m_remoteRows[static_cast<std::size_t>(row)];
    if (m_remoteChosen == serial)
        return;
    m_remoteChosen = serial;
    memSysLogs->clear();
    remoteShowRecord();
    remoteShowState();
}

std::uint16_t TfrmMain::remoteSelected() const {
    if (!m_remoteChosen)
        throw std::runtime_error("No controller is selected");
    return *m_remoteChosen;
}

void TfrmMain::remoteShowRecord() {
    const TRemoteController* c = m_remoteChosen ? m_remote->Controller(*m_remoteChosen) : nullptr;
    const bool held = c != nullptr && c->record != nullptr;
    // An OK that cannot be sent would lose what was typed.
    const bool up = m_remote->BrokerUp();
    const QString why = !held ? QStringLiteral("Waiting for the selected controller's record "
                                               "from the logger")
                        : !up ? QStringLiteral("The MQTT broker cannot be reached")
                              : QString();
    for (QPushButton* b : {Users_Button, Settings_Button}) {
        b->setEnabled(held && up);
        b->setToolTip(why);
    }
}

void TfrmMain::remoteShowState() {
    const TRemoteController* c = m_remoteChosen ? m_remote->Controller(*m_remoteChosen) : nullptr;
    if (c != nullptr && c->in && c->out)
        StatusBar->showMessage(QStringLiteral("In: %1  Out: %2").arg(*c->in).arg(*c->out));
    else if (c != nullptr)
        StatusBar->showMessage(SerialText(c->serial) + QStringLiteral(" offline"));
    if (!m_remote->BrokerUp())
        ShowSiteState(QStringLiteral("MQTT broker %1 away").arg(m_remote->BrokerName()));
    else
        ShowSiteState(
            QStringLiteral("Logger %1 via %2")
                .arg(m_remote->LoggerUp() ? QStringLiteral("online") : QStringLiteral("offline"),
                     m_remote->BrokerName()));
}

void TfrmMain::SendUsersEdit(const TUsersEdit& edit) {
    m_remote->SendUsers(remoteSelected(), edit);
}

void TfrmMain::SendCtrlEdit(const TSystemRec& base, const TSystemRec& work) {
    m_remote->SendSettings(remoteSelected(), base, work);
}

TSystemRec TfrmMain::RemoteRecord() const {
    const TRemoteController* c = m_remote->Controller(remoteSelected());
    if (c == nullptr || c->record == nullptr)
        throw std::runtime_error("Waiting for the selected controller's record from the logger");
    return *c->record;
}
