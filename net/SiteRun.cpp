/*
 * Owns a line session and, when MQTT is enabled, the link that follows it, and runs the two in
 * order: Connect, then Start, then Stop.
 */
#include "net/SiteRun.h"

#include "engine/LineSession.h"
#include "net/SiteLink.h"

TSiteRun::TSiteRun(const IClock& clock, const QString& workDir, QTime dailyClockTime)
    : m_workDir(workDir),
      m_session(std::make_unique<TLineSession>(clock, workDir, dailyClockTime)) {}

// The link goes before the session it follows.
TSiteRun::~TSiteRun() {
    m_link.reset();
    m_session.reset();
}

void TSiteRun::Connect(SiteSettings settings, const std::function<void(const QString&)>& tell) {
    // Without MQTT m_link stays null, and Start and Stop run the session alone.
    if (!settings.enabled)
        return;
    m_link = std::make_unique<TSiteLink>(*m_session, std::move(settings), m_workDir);
    QObject::connect(m_link.get(), &TSiteLink::brokerState,
                     [tell](const QString& text, bool) { tell(text); });
    QObject::connect(m_link.get(), &TSiteLink::errorReport, tell);
}

void TSiteRun::Start() {
    m_stopped = false;
    // Commands and the outbox are there before the first line is logged.
    if (m_link)
        m_link->Start();
    m_session->Start();
}

void TSiteRun::Stop() {
    m_session->Stop();
    // A failed save is held back until the link has stopped and m_stopped is set, then passed on
    // to the caller.
    std::exception_ptr failed;
    try {
        m_session->SaveAll();
    } catch (...) {
        failed = std::current_exception();
    }
    if (m_link)
        m_link->Stop();
    m_stopped = true;
    if (failed)
        std::rethrow_exception(failed);
}
