#include "net/logger/SiteRun.h"

#include "data/Ansi.h"
#include "engine/LineSession.h"
#include "engine/LineThread.h"
#include "engine/frmCommsU.h"
#include "net/logger/SiteLink.h"
#include "net/logger/WorkLeftovers.h"

#include <utility>

TSiteRun::TSiteRun(const IClock& clock, const QString& workDir, QTime dailyClockTime,
                   LineThread where)
    : m_workDir(workDir),
      // Before anything of this run is saved: a temporary is then only a crash's leftover.
      m_startNotes(LeftoversMessages(workDir, RemoveWorkLeftovers(workDir))) {
    if (where == LineThread::Own)
        m_thread = std::make_unique<TLineThread>();
    // Made there, its timers and engines are of that thread.
    OnLine([&] { m_session = std::make_unique<TLineSession>(clock, workDir, dailyClockTime); });
}

// The link goes before the session it follows, the session before its thread.
TSiteRun::~TSiteRun() {
    m_link.reset();
    OnLine([this] { m_session.reset(); });
    m_thread.reset();
}

void TSiteRun::OnLine(const std::function<void()>& fn) {
    if (m_thread)
        m_thread->Run(fn);
    else
        fn();
}

IDrainOutput& TSiteRun::OutputFor(IDrainOutput& out, QObject& context) {
    if (!m_thread)
        return out;
    m_outputs.push_back(std::make_unique<TQueuedOutput>(out, context));
    return *m_outputs.back();
}

void TSiteRun::Connect(SiteSettings settings, const Tell& tell) {
    if (!settings.enabled)
        return;
    m_link = std::make_unique<TSiteLink>(*m_session, std::move(settings), m_workDir);
    QObject::connect(m_link.get(), &TSiteLink::brokerState,
                     [tell](const QString& text, bool up) { tell(text, !up); });
    QObject::connect(m_link.get(), &TSiteLink::errorReport,
                     [tell](const QString& text) { tell(text, true); });
}

void TSiteRun::Start() {
    m_stopped = false;
    // Commands and the outbox are there before the first line is logged.
    if (m_link)
        m_link->Start();
    OnLine([this] {
        if (!m_session->Controllers().empty())
            for (const QString& note : std::exchange(m_startNotes, {}))
                m_session->Selected().QueueSystemMessage(ToAnsi(note));
        m_session->Start();
    });
}

void TSiteRun::Stop() {
    std::exception_ptr failed;
    OnLine([this, &failed] {
        m_session->Stop();
        try {
            m_session->SaveAll();
        } catch (...) {
            failed = std::current_exception();
        }
    });
    if (m_link)
        m_link->Stop();
    m_stopped = true;
    if (failed)
        std::rethrow_exception(failed);
}
