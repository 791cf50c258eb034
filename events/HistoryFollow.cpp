#include "events/HistoryFollow.h"

#include <algorithm>

THistoryFollow::THistoryFollow(QString workDir, const HistoryQuery& query)
    : m_workDir(std::move(workDir)), m_query(query), m_match(query) {}

void THistoryFollow::Poll(int today, std::vector<HistoryRow>& out) {
    const int yesterday = AddDays(today, -1);
    std::erase_if(m_files, [yesterday](const Followed& f) { return f.file.date < yesterday; });
    QStringList notices;
    for (const LogDayFile& file :
         ListLogFiles(m_workDir, m_query.controllers, today, today, notices)) {
        const bool known = std::any_of(m_files.begin(), m_files.end(), [&file](const Followed& f) {
            return f.file.path == file.path;
        });
        if (!known)
            m_files.push_back({file, 0, file.date * 1000000LL});
    }
    const std::size_t before = out.size();
    for (Followed& f : m_files)
        read(f, out);
    std::stable_sort(out.begin() + static_cast<std::ptrdiff_t>(before), out.end(),
                     [](const HistoryRow& a, const HistoryRow& b) { return a.when < b.when; });
    tell(notices);
}

void THistoryFollow::tell(const QStringList& notices) {
    for (const QString& notice : notices) {
        if (!m_named.contains(notice)) {
            m_named.insert(notice);
            m_notices << notice;
        }
    }
}

void THistoryFollow::read(Followed& f, std::vector<HistoryRow>& out) {
    QStringList notices;
    std::optional<RegularFile> log = OpenLogFile(f.file.path, notices);
    tell(notices);
    if (!log)
        return;
    // A file made shorter was begun anew.
    if (log->size() < f.offset) {
        f.offset = 0;
        f.last = f.file.date * 1000000LL;
    }
    f.offset = ReadLogLines(*log, f.offset, false, m_buffer, m_never, [&](std::string_view block) {
        m_match.Block(block, f.file.serial, f.last, out);
    });
}

QStringList THistoryFollow::TakeNotices() {
    return std::exchange(m_notices, {});
}
