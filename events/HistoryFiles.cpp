#include "events/HistoryFiles.h"

#include "data/IoError.h"
#include "data/WorkFiles.h"
#include "events/HistoryQuery.h"

#include <QDate>
#include <QDir>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

QString ErrnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// The entries of a folder with their types as the folder tells them (DT_UNKNOWN: ask lstat).
template <class Take> void ForEachEntry(const QString& folder, Take take) {
    const DirHandle dir(::opendir(QFile::encodeName(folder).constData()));
    if (!dir)
        return;
    while (const dirent* e = ::readdir(dir.get())) {
        unsigned char type = e->d_type;
        const QString name = QFile::decodeName(e->d_name);
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::lstat(QFile::encodeName(folder + '/' + name).constData(), &st) == 0)
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
        }
        take(name, type);
    }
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
    ForEachEntry(logs, [&](const QString& name, unsigned char type) {
        const auto serial = SerialFromText(name);
        if (!serial || name.size() != 4)
            return;
        if (!controllers.empty() &&
            std::find(controllers.begin(), controllers.end(), *serial) == controllers.end())
            return;
        if (type != DT_DIR) {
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
        ForEachEntry(folder, [&](const QString& file, unsigned char) {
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

int OpenLogFile(const QString& path, QStringList& notices) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT)
            return -1;
        if (error == ELOOP || error == ENXIO) {
            notices << path + QStringLiteral(": not a regular file, skipped");
            return -1;
        }
        throw IoError(path, ErrnoText(error));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        notices << path + QStringLiteral(": not a regular file, skipped");
        return -1;
    }
    return fd;
}

std::int64_t ReadLogLines(int fd, const QString& path, std::int64_t offset, bool whole,
                          std::vector<char>& buffer, const std::atomic<bool>& cancel,
                          const std::function<void(std::string_view)>& take) {
    buffer.resize(kBlock);
    std::size_t kept = 0; // bytes of an unfinished line at the front of the buffer
    std::int64_t at = offset;
    while (!cancel.load(std::memory_order_relaxed)) {
        const ssize_t n =
            ::pread(fd, buffer.data() + kept, kBlock - kept, at + static_cast<std::int64_t>(kept));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw IoError(path, ErrnoText(errno));
        }
        const std::size_t size = kept + static_cast<std::size_t>(n);
        const std::string_view data(buffer.data(), size);
        std::size_t end = data.rfind('\n');
        end = end == std::string_view::npos ? 0 : end + 1;
        if (end == 0 && size == kBlock)
            end = size; // a line longer than a block comes in pieces
        // A short read of a regular file is its end as of now.
        const bool atEnd = static_cast<std::size_t>(n) < kBlock - kept;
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
