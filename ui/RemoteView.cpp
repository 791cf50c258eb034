#include "ui/RemoteView.h"
#include "data/Ansi.h"
#include "data/WorkFiles.h"
#include "net/client/RemoteEdits.h"
#include "net/client/RemoteSite.h"
#include "net/logger/CommandAudit.h"
#include "ui/RemoteHistorySearch.h"
#include "ui/SiteView.h"
#include "ui/frmMainU.h"
#include "ui/frmSelCtrlU.h"

#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <stdexcept>
#include <tuple>

namespace {

// Why an attached window cannot do what the button does.
void Unavailable(QPushButton* button, const char* why) {
    button->setEnabled(false);
    button->setToolTip(QString::fromLatin1(why));
}

// "00AB Front door (offline)"; in a site of several lines, "b: 00AB Front door", grouped so.
QString RowText(const TRemoteController& c) {
    QString text = c.line.isEmpty() ? QString() : c.line + QStringLiteral(": ");
    text += SerialText(c.serial);
    if (!c.name.isEmpty())
        text += QStringLiteral(" ") + c.name;
    if (!c.online)
        text += QStringLiteral(" (offline)");
    return text;
}

// Two windows attached to two sites tell them apart by the site's name.
QString SiteStateText(const TRemoteSite& site) {
    const QString name = site.Settings().site;
    const QString broker = site.BrokerName();
    if (!site.BrokerUp())
        return QStringLiteral("Site %1: MQTT broker %2 away").arg(name, broker);
    switch (site.LoggerAnnounced()) {
    case TRemoteSite::Announced::Waiting:
        return QStringLiteral("Site %1: waiting for its logger via %2").arg(name, broker);
    case TRemoteSite::Announced::No:
        return QStringLiteral("No logger has announced site '%1' via %2").arg(name, broker);
    case TRemoteSite::Announced::Yes:
        break;
    }
    // A site of several lines is online while any is; each line's state is told.
    const QString each =
        site.Lines().Named() ? QStringLiteral(" (%1)").arg(site.Lines().Text()) : QString();
    return QStringLiteral("Site %1: logger %2%3 via %4")
        .arg(name, site.LoggerUp() ? QStringLiteral("online") : QStringLiteral("offline"), each,
             broker);
}

} // namespace

TRemoteView::TRemoteView(TfrmMain& window, TRemoteSite& site, TfrmSelCtrl& selCtrl)
    : m_window(window), m_site(site), m_selCtrl(selCtrl) {
    TfrmMain* w = &window;
    Unavailable(w->EditCOM_Button, "The logger holds the COM port: edit its tarvik.ini on its PC");
    Unavailable(w->EditCTRL_Button,
                "The logger's ctrls.txt lists the controllers: edit it on its PC");
    // The line is the logger's: nothing here communicates on it.
    w->lblShowComms->hide();
    showRecord();
    showState();
    connect(&site, &TRemoteSite::eventLine, w,
            [w](std::uint16_t, const QString& line) { w->AddLine(line); });
    connect(&site, &TRemoteSite::eventLines, w,
            [w](std::uint16_t, const QStringList& lines) { w->AddLines(lines); });
    connect(&site, &TRemoteSite::systemLine, w,
            [this, w](std::uint16_t serial, const QString& line) {
                // Another window's read of the logs is not this operator's news; its own
                // reads show in the event list.
                if (m_chosen == serial && !IsReadTrail(line))
                    w->memSysLogs->appendPlainText(line);
            });
    connect(&site, &TRemoteSite::replied, w, [w](std::uint16_t serial, const QString& text) {
        // Stamped as the controllers' own messages are.
        w->memSysLogs->appendPlainText(
            w->Clock().now().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss ")) + SerialText(serial) +
            QStringLiteral(" ") + text);
    });
    connect(&site, &TRemoteSite::problem, w->memSysLogs, &QPlainTextEdit::appendPlainText);
    connect(&site, &TRemoteSite::reachChanged, this, [this] {
        showRecord();
        showState();
    });
    connect(&site, &TRemoteSite::recordChanged, this, [this](std::uint16_t serial) {
        if (m_chosen == serial)
            showRecord();
    });
    connect(&site, &TRemoteSite::controllerChanged, this, [this](std::uint16_t serial) {
        showController(serial);
        if (m_chosen == serial)
            showState();
        preselect();
    });
}

void TRemoteView::Activate() {
    m_window.setWindowTitle(m_window.windowTitle() +
                            QStringLiteral("site %1").arg(m_site.Settings().site));
    fillList();
    if (m_window.Preselected() >= 0) {
        preselect();
        return;
    }
    // The list fills while the dialog is up, as the logger's statuses come.
    m_selCtrl.SetItemIndex(0);
    m_selCtrl.exec();
    select(m_selCtrl.ItemIndex());
}

void TRemoteView::SelectController() {
    m_selCtrl.exec();
    select(m_selCtrl.ItemIndex());
}

void TRemoteView::fillList() {
    const auto list = m_site.Controllers();
    const int row = m_selCtrl.ItemIndex();
    const std::optional<std::uint16_t> current =
        row >= 0 && row < static_cast<int>(m_rows.size())
            ? std::optional<std::uint16_t>(m_rows[static_cast<std::size_t>(row)])
            : m_chosen;
    m_rows.clear();
    m_selCtrl.ListBox1->clear();
    int keep = list.empty() ? -1 : 0;
    for (const TRemoteController& c : list) {
        if (c.serial == current)
            keep = static_cast<int>(m_rows.size());
        m_rows.push_back(c.serial);
        m_selCtrl.ListBox1->addItem(RowText(c));
    }
    m_selCtrl.SetItemIndex(keep);
}

void TRemoteView::showController(std::uint16_t serial) {
    const TRemoteController* c = m_site.Controller(serial);
    if (c == nullptr)
        return;
    // The order of Controllers(): by line, by position, those without one last, then serial.
    const auto key = [this](std::uint16_t s) {
        const TRemoteController* r = m_site.Controller(s);
        return std::tuple(r->line, static_cast<unsigned>(r->position), s);
    };
    QListWidget* list = m_selCtrl.ListBox1;
    const auto at = std::ranges::find(m_rows, serial);
    if (at != m_rows.end()) {
        const auto row = at - m_rows.begin();
        const bool inOrder = (at == m_rows.begin() || key(*(at - 1)) < key(serial)) &&
                             (at + 1 == m_rows.end() || key(serial) < key(*(at + 1)));
        if (inOrder) {
            QListWidgetItem* item = list->item(static_cast<int>(row));
            if (const QString text = RowText(*c); item->text() != text)
                item->setText(text);
            return;
        }
        delete list->takeItem(static_cast<int>(row));
        m_rows.erase(at);
    }
    const auto to = std::ranges::lower_bound(m_rows, key(serial), {}, key);
    list->insertItem(static_cast<int>(to - m_rows.begin()), RowText(*c));
    m_rows.insert(to, serial);
    if (m_selCtrl.ItemIndex() < 0)
        m_selCtrl.SetItemIndex(0);
}

void TRemoteView::preselect() {
    // The list position asked for on the command line, once the logger has told it.
    if (!m_window.Activated() || m_chosen || m_window.Preselected() < 0)
        return;
    for (std::size_t row = 0; row < m_rows.size(); ++row)
        if (m_site.Controller(m_rows[row])->position == m_window.Preselected())
            select(static_cast<int>(row));
}

void TRemoteView::select(int row) {
    if (row < 0 || row >= static_cast<int>(m_rows.size()))
        return;
    const std::uint16_t serial = m_rows[static_cast<std::size_t>(row)];
    if (m_chosen == serial)
        return;
    m_chosen = serial;
    m_window.memSysLogs->clear();
    showRecord();
    showState();
}

std::uint16_t TRemoteView::chosen() const {
    if (!m_chosen)
        throw std::runtime_error("No controller is selected");
    return *m_chosen;
}

void TRemoteView::showRecord() {
    const TRemoteController* c = m_chosen ? m_site.Controller(*m_chosen) : nullptr;
    const bool held = c != nullptr && c->record != nullptr;
    // An OK that cannot be sent would lose what was typed.
    const bool up = m_site.BrokerUp();
    const QString why = !held ? QStringLiteral("Waiting for the selected controller's record "
                                               "from the logger")
                        : !up ? QStringLiteral("The MQTT broker cannot be reached")
                              : QString();
    for (QPushButton* b : {m_window.Users_Button, m_window.Settings_Button}) {
        b->setEnabled(held && up);
        b->setToolTip(why);
    }
}

void TRemoteView::showState() {
    const TRemoteController* c = m_chosen ? m_site.Controller(*m_chosen) : nullptr;
    if (c != nullptr && c->in && c->out)
        m_window.StatusBar->showMessage(QStringLiteral("In: %1  Out: %2").arg(*c->in).arg(*c->out));
    else if (c != nullptr)
        m_window.StatusBar->showMessage(SerialText(c->serial) + QStringLiteral(" offline"));
    m_window.ShowSiteState(SiteStateText(m_site));
}

void TRemoteView::EditUsers(const TUsersEdit& edit) {
    m_site.SendUsers(chosen(), edit);
}

void TRemoteView::EditSettings(const TSystemRec& base, const TSystemRec& work) {
    m_site.SendSettings(chosen(), base, work);
}

TSystemRec TRemoteView::SelectedRecord() const {
    const TRemoteController* c = m_site.Controller(chosen());
    if (c == nullptr || c->record == nullptr)
        throw std::runtime_error("Waiting for the selected controller's record from the logger");
    return *c->record;
}

THistorySource* TRemoteView::NewHistorySource() {
    return new TRemoteHistorySearch(m_site);
}
