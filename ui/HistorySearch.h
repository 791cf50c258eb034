#pragma once

#include "ui/HistorySource.h"

#include <QString>

#include <memory>

class QThread;

// A history search on a thread of its own (a QThread), so that the window and the engine go on
// while it reads: the range day by day, then, when the range reaches today, the logger's new
// lines as they come until stopped. Everything it finds arrives as signals on the thread that
// made it; a search started anew or stopped sends nothing more. Its progress counts days.
class THistorySearch final : public THistorySource {
    Q_OBJECT
public:
    explicit THistorySearch(QString workDir, QObject* parent = nullptr);
    ~THistorySearch() override;

    void Start(const HistoryQuery& query) override;
    void Stop() override;
    bool searching() const override { return m_state == State::Searching; }
    bool following() const override { return m_state == State::Following; }
    std::vector<std::pair<std::uint16_t, QString>> Doors() const override;

private:
    struct Job;
    enum class State { Idle, Searching, Following };

    QString m_workDir;
    std::shared_ptr<Job> m_job;
    QThread* m_thread = nullptr;
    State m_state = State::Idle;
};
