#pragma once

#include "data/Clock.h"
#include "net/site/SiteSettings.h"

#include <QString>
#include <QStringList>
#include <QTime>

#include <functional>
#include <memory>
#include <vector>

class IDrainOutput;
class QObject;
class TLineSession;
class TLineThread;
class TSiteLink;

// Where the line's session runs: on a thread of its own (the program), or on the caller's (tests
// that step the line themselves).
enum class LineThread { Caller, Own };

// The site of this PC from its start to its stop, for the headless logger and the window alike:
// the line with its controllers, and the broker link when one is set. Whatever the front, it
// starts the link before the line, and stops the line, saves every record, then says offline.
// Its start removes what saves cut short by a crash left, and says so in the selected
// controller's system messages.
class TSiteRun {
public:
    TSiteRun(const IClock& clock, const QString& workDir, QTime dailyClockTime,
             LineThread where = LineThread::Caller);
    ~TSiteRun();

    // The session is called on its own thread only: through OnLine, except for what it says
    // any thread may call.
    TLineSession& Session() const { return *m_session; }
    // Runs fn on the session's thread and returns once it is done; raises what fn raised.
    void OnLine(const std::function<void()>& fn);
    // What a session's drain should write to for out, an output that lives on context's
    // thread. Lives as long as this run.
    IDrainOutput& OutputFor(IDrainOutput& out, QObject& context);
    TSiteLink* Link() const { return m_link.get(); }

    // The broker link the settings ask for (none when they are off), its news to tell: trouble
    // (the broker away, a refusal, a file) or good news (the broker back).
    using Tell = std::function<void(const QString& text, bool trouble)>;
    void Connect(SiteSettings settings, const Tell& tell);
    void Start();
    // Returns once everything is saved and the link is down. Raises the first error of a save
    // after trying every controller; the link goes down all the same.
    void Stop();
    bool Stopped() const { return m_stopped; }

private:
    QString m_workDir;
    std::unique_ptr<TLineThread> m_thread;
    std::vector<std::unique_ptr<IDrainOutput>> m_outputs; // outlive the session
    std::unique_ptr<TLineSession> m_session;
    std::unique_ptr<TSiteLink> m_link;
    bool m_stopped = false;
    QStringList m_startNotes; // told once a controller is served
};
