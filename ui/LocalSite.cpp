#include "ui/LocalSite.h"

#include "data/CtrlList.h"
#include "data/RecordEdit.h"
#include "data/UsersEdit.h"
#include "data/WorkFiles.h"
#include "engine/LineSession.h"
#include "engine/frmCommsU.h"
#include "net/logger/SiteRun.h"
#include "ui/ErrorBox.h"
#include "ui/HistorySearch.h"
#include "ui/frmMainU.h"
#include "ui/frmSelCtrlU.h"

#include <QListWidget>
#include <QPlainTextEdit>
#include <QStatusBar>

#include <stdexcept>

TLocalSite::TLocalSite(TfrmMain& window, TSiteRun& run, TfrmSelCtrl& selCtrl)
    : m_window(window), m_run(run), m_session(run.Session()), m_selCtrl(selCtrl),
      m_shown(run.OutputFor(window, window)) {
    TLineSession& session = m_session;
    m_run.OnLine([this] { m_comms = &m_session.ServeSelected(m_shown); });
    TfrmMain* w = &window;
    connect(m_comms, &TfrmComms::statusText, w->StatusBar,
            [w](const QString& text) { w->StatusBar->showMessage(text); });
    connect(m_comms, &TfrmComms::commsBusy, w, &TfrmMain::ShowCommsBusy);
    // With every controller served, the pane holds the others' messages too.
    connect(m_comms, &TfrmComms::clearSysLogs, w, [w] {
        if (!w->ServesAll())
            w->memSysLogs->clear();
    });
    connect(&session, &TLineSession::selectedRestarted, w, &TfrmMain::RestartEvents);
    connect(&session, &TLineSession::drained, w, &TfrmMain::SelectLastEvent);
    // Boxes open after the step that reported, so that the line goes on while they are up.
    for (auto signal :
         {&TLineSession::errorReport, &TLineSession::drainError, &TLineSession::editError})
        connect(&session, signal, w, &ShowErrorBox, Qt::QueuedConnection);
    m_run.OnLine([&session] {
        session.Select(0);
        session.Start();
    });
}

void TLocalSite::Activate() {
    const CtrlList list =
        ReadCtrlList(WorkFileName(m_window.WorkDir(), QStringLiteral("ctrls.txt")));
    if (list.tooMany) {
        ShowMessageBox(QString::fromLatin1(kTooManyCtrlsText));
        m_window.EndProgram(1);
        return;
    }
    m_selCtrl.ListBox1->addItems(list.entries);
    // The line waits for the choice.
    m_run.OnLine([this, &list] {
        m_session.SetControllers(list.serials);
        m_session.Pause();
    });
    m_selCtrl.SetItemIndex(0);
    const int preselect = m_window.Preselected();
    if (preselect >= 0 && preselect < list.entries.size())
        m_selCtrl.SetItemIndex(preselect);
    else
        m_selCtrl.exec();
    const int chosen = m_selCtrl.ItemIndex();
    const bool all = m_window.ServesAll();
    m_run.OnLine([this, &list, chosen, all] {
        for (int i = 0; all && i < list.entries.size(); ++i)
            if (i != chosen)
                m_session.ServeOther(i, m_shown);
        m_session.Select(chosen);
        m_session.Start();
    });
}

void TLocalSite::SelectController() {
    m_run.OnLine([this] { m_session.SaveSelected(); });
    m_selCtrl.exec();
    const int chosen = m_selCtrl.ItemIndex();
    m_run.OnLine([this, chosen] { m_session.Select(chosen); });
}

bool TLocalSite::Close() {
    m_run.OnLine([this] { m_session.SaveAll(); });
    m_run.Stop();
    return true;
}

std::uint16_t TLocalSite::selected() const {
    const auto serial = m_session.SelectedSerial();
    if (!serial)
        throw std::runtime_error("No controller selected");
    return *serial;
}

TSystemRec TLocalSite::SelectedRecord() const {
    return m_session.Edits().RecordOf(selected());
}

void TLocalSite::edit(const char* what, const TRecordEdit& edit) {
    const std::uint16_t serial = selected();
    const TEditAnswer a = m_session.Edits().Edit(serial, edit);
    const QString text = QStringLiteral("%1 %2: ").arg(SerialText(serial), QLatin1String(what));
    switch (a.State) {
    case EditState::Refused:
        throw std::runtime_error((text + QStringLiteral("refused: ") + a.Reason).toStdString());
    case EditState::Failed:
        throw std::runtime_error((text + QStringLiteral("not kept: ") + a.Reason).toStdString());
    case EditState::Waiting:
        m_window.memSysLogs->appendPlainText(text + QStringLiteral("waiting: ") + a.Reason);
        break;
    case EditState::Accepted:
    case EditState::Taken:
        break;
    }
}

void TLocalSite::EditUsers(const TUsersEdit& edit) {
    this->edit("users", UsersEditOf(edit));
}

void TLocalSite::EditSettings(const TSystemRec& base, const TSystemRec& work) {
    edit("settings", CtrlEditOf(base, work));
}

THistorySource* TLocalSite::NewHistorySource() {
    return new THistorySearch(m_window.WorkDir());
}
