#include "events/HistoryFiles.h"

#include "data/IoError.h"
#include "data/WorkFiles.h"
#include "events/HistoryQuery.h"

#include <QDate>
#include <QDir>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace {

constexpr std::size_t kBlock = 1 << 20;
// Up to this many days the file names are tried one by one rather than the folders listed.
constexpr int kNamedDays = 62;

QDate DateOf(int yyyymmdd) {
    return QDate(yyyymmdd / 10000, yyyymmdd / 100 % 100, yyyymmdd % 100);
}

// The entries of a folder with their kinds; none when it cannot be read.
template <class Take> void ForEachEntry(const QString& folder, Take take) {
    std::vector<disk::Entry> entries;
    try {
        entries = disk::ListFolder(FilePath(folder));
    } catch (const IoError&) {
        return;
    }
    for (const disk::Entry& e : entries)
        take(QString::fromStdString(e.name), e.kind);
}

// "yyyymmdd.log" as yyyymmdd, else 0.
int DateOfName(const QString& name) {
    if (name.size() != 12 || !name.endsWith(QLatin1String(".log")))
        return 0;
    int date = 0;
    for (int i = 0; i < 8; ++i) {
        const char16_t c = name[i].unicode();
        if (c < '0' || c > '9')
            return 0;
        date = date * 10 + (c - '0');
    }
    return date;
}

} // namespace

int DateNumber(const QDate& d) {
    return (d.year() * 100 + d.month()) * 100 + d.day();
}

int AddDays(int date, int days) {
    return DateNumber(DateOf(date).addDays(days));
}

std::vector<LogDayFile> ListLogFiles(const QString& workDir,
                                     const std::vector<std::uint16_t>& controllers, int first,
                                     int last, QStringList& notices) {
    const QString logs = WorkFileName(workDir, QStringLiteral("Logs"));
    std::vector<std::pair<QString, std::uint16_t>> folders;
    ForEachEntry(logs, [&](const QString& name, disk::Kind kind) {
        const auto serial = SerialFromText(name);
        if (!serial || name.size() != 4)
            return;
        if (!controllers.empty() &&
            std::find(controllers.begin(), controllers.end(), *serial) == controllers.end())
            return;
        if (kind != disk::Kind::Folder) {
            notices << logs + '/' + name + QStringLiteral(": not a folder, skipped");
            return;
        }
        folders.emplace_back(name, *serial);
    });
    std::sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) {
        return a.first.compare(b.first, Qt::CaseInsensitive) < 0;
    });

    std::vector<LogDayFile> files;
    const QDate from = DateOf(first), to = DateOf(last);
    const bool named = from.isValid() && to.isValid() && from.daysTo(to) < kNamedDays;
    for (const auto& entry : folders) {
        // Copied: a lambda cannot capture a structured binding before C++20 compilers agree.
        const auto serial = entry.second;
        const QString folder = logs + '/' + entry.first;
        if (named) {
            for (QDate d = from; d <= to; d = d.addDays(1))
                files.push_back({DateNumber(d), serial,
                                 folder + '/' + d.toString(QStringLiteral("yyyyMMdd")) +
                                     QStringLiteral(".log")});
            continue;
        }
        ForEachEntry(folder, [&](const QString& file, disk::Kind) {
            const int date = DateOfName(file);
            if (date != 0 && date >= first && date <= last)
                files.push_back({date, serial, folder + '/' + file});
        });
    }
    // Folders in name order, so one folder's files stay in the order of its name.
    std::stable_sort(files.begin(), files.end(),
                     [](const LogDayFile& a, const LogDayFile& b) { return a.date < b.date; });
    return files;
}

std::optional<RegularFile> OpenLogFile(const QString& path, QStringList& notices) {
    const std::string name = FilePath(path);
    const disk::Kind kind = disk::StatusOf(name).kind;
    if (kind == disk::Kind::Missing)
        return std::nullopt;
    const auto skipped = [&] {
        notices << path + QStringLiteral(": not a regular file, skipped");
        return std::nullopt;
    };
    if (kind != disk::Kind::File)
        return skipped();
    try {
        return disk::Open(name, disk::Access::Read, Links::Refuse);
    } catch (const IoError& e) {
        // Replaced since the look: gone, or no longer a file.
        const disk::Kind now = disk::StatusOf(name).kind;
        if (now == disk::Kind::Missing)
            return std::nullopt;
        if (now != disk::Kind::File || e.cause() == kLinkRefused || e.cause() == kNotRegular)
            return skipped();
        throw;
    }
}

std::int64_t ReadLogLines(RegularFile& file, std::int64_t offset, bool whole,
                          std::vector<char>& buffer, const std::atomic<bool>& cancel,
                          const std::function<void(std::string_view)>& take) {
    buffer.resize(kBlock);
    std::size_t kept = 0; // bytes of an unfinished line at the front of the buffer
    std::int64_t at = offset;
    while (!cancel.load(std::memory_order_relaxed)) {
        const std::size_t n =
            file.readAt(at + static_cast<std::int64_t>(kept), buffer.data() + kept, kBlock - kept);
        const std::size_t size = kept + n;
        const std::string_view data(buffer.data(), size);
        std::size_t end = data.rfind('\n');
        end = end == std::string_view::npos ? 0 : end + 1;
        if (end == 0 && size == kBlock)
            end = size; // a line longer than a block comes in pieces
        // A short read of a regular file is its end as of now.
        const bool atEnd = n < kBlock - kept;
        if (atEnd && whole)
            end = size;
        if (end > 0)
            take(data.substr(0, end));
        at += static_cast<std::int64_t>(end);
        kept = size - end;
        if (atEnd)
            break;
        std::memmove(buffer.data(), buffer.data() + end, kept);
    }
    return at;
}
