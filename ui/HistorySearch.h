#pragma once

#include "events/HistoryQuery.h"
#include "events/HistoryScan.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QThread;

// A history search on a thread of its own (a QThread), so that the window and the engine go on
// while it reads: the range day by day, then, when the range reaches today, the logger's new
// lines as they come until stopped. Everything it finds arrives as signals on the thread that
// made it; a search started anew or stopped sends nothing more.
class THistorySearch final : public QObject {
    Q_OBJECT
public:
    explicit THistorySearch(QObject* parent = nullptr);
    ~THistorySearch() override;

    // Stops the search that runs, if any, and begins this one.
    void Start(const QString& workDir, const HistoryQuery& query);
    void Stop();
    bool searching() const { return m_state == State::Searching; }
    bool following() const { return m_state == State::Following; }

signals:
    void found(std::shared_ptr<std::vector<HistoryRow>> rows);
    void progress(int daysDone, int daysTotal);
    void notice(const QString& text);
    void failed(const QString& text);
    void followingStarted();
    void ended();

private:
    struct Job;
    enum class State { Idle, Searching, Following };

    std::shared_ptr<Job> m_job;
    QThread* m_thread = nullptr;
    State m_state = State::Idle;
};
