#pragma once

#include "events/HistoryFiles.h"
#include "events/HistoryMatch.h"
#include "events/HistoryScan.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

// How often a follower looks for new lines: a line shows within half a second.
inline constexpr std::chrono::milliseconds kHistoryFollowPoll{500};

// Follows the daily logs as the logger appends to them, as `tail -f` does: each Poll reads what
// came since the last one from the files of the day and of the day before, looking up the
// controllers' folders anew, so that a new day's file and a new controller are taken in. Only
// whole lines are read; the first Poll reads the day's files from their start.
class THistoryFollow {
public:
    THistoryFollow(QString workDir, const HistoryQuery& query);

    // `today` as yyyymmdd. Appends the new matches in time order.
    void Poll(int today, std::vector<HistoryRow>& out);
    // What was skipped since the last call; each entry is named once.
    QStringList TakeNotices();

private:
    struct Followed {
        LogDayFile file;
        std::int64_t offset = 0; // after the last whole line read
        std::int64_t last = 0;   // the stamp in force there
    };
    void read(Followed& f, std::vector<HistoryRow>& out);
    void tell(const QStringList& notices);

    QString m_workDir;
    HistoryQuery m_query;
    THistoryMatch m_match;
    std::vector<Followed> m_files;
    std::vector<char> m_buffer;
    QStringList m_notices;
    QSet<QString> m_named;
    std::atomic<bool> m_never{false};
};
