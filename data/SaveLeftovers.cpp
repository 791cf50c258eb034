#include "data/SaveLeftovers.h"

#include "data/RegularFile.h"

#include <QFile>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qsizetype kSuffix = 9; // the dot and eight digits

bool LowerHex(QChar c) {
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
}

TLeftovers::Failure Failure(const QString& name, int error) {
    return {name, ErrnoText(error)};
}

} // namespace

QStringView ReplacedByTemporary(QStringView name) {
    if (name.size() <= kSuffix || name[name.size() - kSuffix] != QLatin1Char('.'))
        return {};
    for (const QChar c : name.last(kSuffix - 1))
        if (!LowerHex(c))
            return {};
    return name.first(name.size() - kSuffix);
}

void RemoveSaveLeftovers(const QString& folder, const std::function<bool(QStringView)>& replaced,
                         TLeftovers& found) {
    const int dirFd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        if (errno != ENOENT)
            found.Failures.push_back(Failure(folder, errno));
        return;
    }
    DIR* dir = ::fdopendir(dirFd);
    if (dir == nullptr) {
        found.Failures.push_back(Failure(folder, errno));
        ::close(dirFd);
        return;
    }
    // The names first: removing while reading may skip or repeat entries.
    QStringList names;
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        const QStringView target = ReplacedByTemporary(name);
        if (!target.isEmpty() && replaced(target))
            names << name;
    }
    for (const QString& name : names) {
        const QByteArray bytes = QFile::encodeName(name);
        const QString shown = folder + QLatin1Char('/') + name;
        struct stat st {};
        if (::fstatat(dirFd, bytes.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                found.Failures.push_back(Failure(shown, errno));
            continue;
        }
        if (!S_ISREG(st.st_mode))
            continue;
        // unlinkat never follows a link: one put there meanwhile goes, not its target.
        if (::unlinkat(dirFd, bytes.constData(), 0) != 0) {
            if (errno != ENOENT)
                found.Failures.push_back(Failure(shown, errno));
            continue;
        }
        found.Removed << shown;
    }
    ::closedir(dir);
}
