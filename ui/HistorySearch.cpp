/*
 * Runs a history search on a thread of its own and reports through signals. Start() ends the run
 * before it and makes a new Job; the thread then reads the range day by day and, if the query
 * reaches today, goes on polling for new rows. Rows, notices, progress and state changes go
 * through post(), which drops them once their job is no longer current. Stop() blocks until the
 * thread has ended, so the thread does not outlive this object.
 */
#include "ui/HistorySearch.h"

#include "data/ControllerNames.h"
#include "data/CtrlList.h"
#include "data/IoError.h"
#include "data/WorkFiles.h"
#include "engine/HandOver.h"
#include "events/HistoryFiles.h"
#include "events/HistoryFollow.h"

#include <QDate>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>

namespace {

int Today() {
    return DateNumber(QDate::currentDate());
}

} // namespace

// What the window and the search thread share.
struct THistorySearch::Job {
    // Set under the mutex, but atomic because the search loop reads it without the lock.
    std::atomic<bool> stopped{false};
    std::mutex mutex;
    std::condition_variable wake;
    THistoryScan* scan = nullptr; // while the range is read

    // Lets stop() reach the scan while it lives.
    struct Watch {
        Job& job;
        Watch(Job& j, THistoryScan& s) : job(j) {
            std::lock_guard lock(job.mutex);
            job.scan = &s;
            // A stop that came before the scan was known here could not cancel it, so that is made
            // up for now.
            if (job.stopped)
                s.Cancel();
        }
        ~Watch() {
            std::lock_guard lock(job.mutex);
            job.scan = nullptr;
        }
    };

    void stop() {
        // The lock keeps the flag from changing between the check in sleep() and its wait, where
        // the wake-up would be lost.
        std::lock_guard lock(mutex);
        stopped = true;
        if (scan != nullptr)
            scan->Cancel();
        wake.notify_all();
    }
    // False when stopped meanwhile.
    bool sleep(std::chrono::milliseconds time) {
        std::unique_lock lock(mutex);
        return !wake.wait_for(lock, time, [this] { return stopped.load(); });
    }
};

THistorySearch::THistorySearch(QString workDir, QObject* parent)
    : THistorySource(parent), m_workDir(std::move(workDir)) {}

THistorySearch::~THistorySearch() {
    Stop();
}

void THistorySearch::Stop() {
    if (m_job)
        m_job->stop();
    if (m_thread != nullptr) {
        // A QThread must have finished before it is deleted.
        m_thread->wait();
        delete m_thread;
        m_thread = nullptr;
    }
    // Only after the wait: deliveries still under way then find another job, or none, and do
    // nothing.
    m_job.reset();
    m_state = State::Idle;
}

void THistorySearch::Start(const HistoryQuery& query) {
    Stop();
    const QString workDir = m_workDir;
    // Shared, as the thread and its deliveries may hold the job after m_job has let go of it.
    auto job = std::make_shared<Job>();
    m_job = job;
    m_state = State::Searching;
    // Each delivery runs here only while its job is the current one.
    auto post = [this, job](std::function<void()> deliver) {
        HandOver::Invoke(this, [this, job, deliver] {
            if (m_job == job)
                deliver();
        });
    };
    const bool follow = LastDateOf(query) >= Today();
    m_thread = QThread::create([this, job, post, workDir, query, follow] {
        auto tell = [&post, this](const QStringList& notices) {
            for (const QString& text : notices)
                post([this, text] { emit notice(text); });
        };
        auto give = [&post, this](std::vector<HistoryRow>& rows) {
            if (rows.empty())
                return;
            // std::function needs a callable that can be copied; the shared pointer lets it be
            // copied without copying the rows.
            auto moved = std::make_shared<std::vector<HistoryRow>>(std::move(rows));
            rows.clear();
            post([this, moved] { emit found(moved); });
        };
        try {
            // Followed, today's files are read by the follower from their start.
            THistoryScan scan(workDir, query,
                              follow ? AddDays(Today(), -1) : std::numeric_limits<int>::max());
            // Declared after the scan and so destroyed before it: stop() cannot reach a scan that
            // is gone.
            const Job::Watch watch(*job, scan);
            const int total = static_cast<int>(scan.daysTotal());
            std::vector<HistoryRow> rows;
            bool more = true;
            while (more) {
                more = scan.NextDay(rows);
                tell(scan.TakeNotices());
                if (job->stopped)
                    break;
                give(rows);
                const int done = static_cast<int>(scan.daysDone());
                post([this, done, total] { emit progress(done, total); });
            }
            if (follow && !job->stopped) {
                // The state changes in the delivery, not on the search thread.
                post([this] {
                    m_state = State::Following;
                    emit followingStarted();
                });
                THistoryFollow follower(workDir, query);
                // The first poll comes at once; after that each wait ends early when stop() is
                // called.
                do {
                    follower.Poll(Today(), rows);
                    tell(follower.TakeNotices());
                    give(rows);
                } while (job->sleep(kHistoryFollowPoll));
            }
        } catch (const std::exception& e) {
            const QString text = ErrorText(e);
            post([this, text] { emit failed(text); });
        }
        // Also runs after an error, so ended() follows failed(). A search ended by Stop() has its
        // late deliveries dropped, this one included.
        post([this] {
            m_state = State::Idle;
            emit ended();
        });
    });
    m_thread->start();
}

std::vector<std::pair<std::uint16_t, QString>> THistorySearch::Doors() const {
    std::vector<std::pair<std::uint16_t, QString>> doors;
    CtrlList list;
    try {
        list = ReadCtrlList(WorkFileName(m_workDir, QStringLiteral("ctrls.txt")));
    } catch (const std::exception&) {
        return doors; // the search names its own troubles; the doors keep their serials
    }
    TControllerNames names(m_workDir);
    for (qsizetype i = 0; i < list.entries.size(); ++i) {
        // Entries and serials run in parallel, so one index serves both.
        const std::uint16_t serial = list.serials[static_cast<std::size_t>(i)];
        doors.emplace_back(serial, names.Of(serial));
    }
    return doors;
}
