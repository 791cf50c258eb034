#include "data/ReplaceFile.h"

#include "data/FileSteps.h"
#include "data/IoError.h"
#include "data/RegularFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The mode of the regular file at the name, none when there is no file.
std::optional<mode_t> ExistingMode(const QString& fileName) {
    struct stat st {};
    if (::lstat(QFile::encodeName(fileName).constData(), &st) != 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throw IoError(fileName, ErrnoText(errno));
    }
    if (S_ISLNK(st.st_mode))
        throw IoError(fileName, QString::fromLatin1(kLinkRefused));
    if (!S_ISREG(st.st_mode))
        throw IoError(fileName, QString::fromLatin1(kNotRegular));
    return st.st_mode & 07777;
}

} // namespace

void ReplaceFile(const QString& fileName, std::string_view bytes) {
    const std::optional<mode_t> mode = ExistingMode(fileName);
    QString tempName;
    RegularFile temp = CreateTemporaryNextTo(fileName, tempName);
    try {
        if (mode)
            temp.fchmod(*mode);
        temp.writeAll(bytes);
        temp.fsync();
        temp.close();
        BeforeFileStep(FileStep::Rename, fileName, tempName);
        if (::rename(QFile::encodeName(tempName).constData(),
                     QFile::encodeName(fileName).constData()) != 0)
            throw IoError(fileName, ErrnoText(errno));
        AfterFileStep(FileStep::Rename, fileName);
    } catch (...) {
        try {
            RemoveFile(tempName);
        } catch (const std::exception&) {
            // The save's own error is the one to tell.
        }
        throw;
    }
    SyncFolder(QFileInfo(fileName).path());
}
