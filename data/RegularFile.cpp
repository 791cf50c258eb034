#include "data/RegularFile.h"

#include "data/FileSteps.h"
#include "data/IoError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

QByteArray Path(const QString& name) {
    return QFile::encodeName(name);
}

} // namespace

QString ErrnoText(int error) {
    return QString::fromStdString(std::generic_category().message(error));
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : m_fd(other.m_fd), m_name(std::move(other.m_name)), m_path(std::move(other.m_path)) {
    other.m_fd = -1;
}

RegularFile::~RegularFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}

void RegularFile::fail(int error) const {
    throw IoError(m_name, ErrnoText(error));
}

qint64 RegularFile::size() const {
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        fail(errno);
    return st.st_size;
}

void RegularFile::writeAll(std::string_view bytes) {
    BeforeFileStep(FileStep::Write, m_path);
    while (!bytes.empty()) {
        const ssize_t n = ::write(m_fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail(n < 0 ? errno : EIO);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

QByteArray RegularFile::read(qint64 max) {
    QByteArray bytes(static_cast<qsizetype>(max), Qt::Uninitialized);
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n =
            ::read(m_fd, bytes.data() + got, static_cast<std::size_t>(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail(errno);
        if (n == 0)
            break;
        got += n;
    }
    bytes.truncate(got);
    return bytes;
}

void RegularFile::fsync() {
    BeforeFileStep(FileStep::Sync, m_path);
    if (::fsync(m_fd) != 0)
        fail(errno);
    AfterFileStep(FileStep::Sync, m_path);
}

void RegularFile::fdatasync() {
    BeforeFileStep(FileStep::Sync, m_path);
    if (::fdatasync(m_fd) != 0)
        fail(errno);
    AfterFileStep(FileStep::Sync, m_path);
}

void RegularFile::truncate(qint64 size) {
    BeforeFileStep(FileStep::Truncate, m_path);
    if (::ftruncate(m_fd, static_cast<off_t>(size)) != 0)
        fail(errno);
}

void RegularFile::fchmod(mode_t mode) {
    if (::fchmod(m_fd, mode) != 0)
        fail(errno);
}

void RegularFile::close() {
    const int fd = m_fd;
    m_fd = -1;
    // Linux frees the descriptor even when close reports an error, so it is never retried.
    if (::close(fd) != 0)
        fail(errno);
}

RegularFile OpenRegularFile(const QString& name, int flags, Links links) {
    flags |= O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (links == Links::Refuse)
        flags |= O_NOFOLLOW;
    if ((flags & O_CREAT) != 0)
        BeforeFileStep(FileStep::Create, name);
    const int fd = ::open(Path(name).constData(), flags, kOwnFileMode);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP && links == Links::Refuse)
            throw IoError(name, QString::fromLatin1(kLinkRefused));
        // A FIFO opened for writing with no reader.
        if (error == ENXIO)
            throw IoError(name, QString::fromLatin1(kNotRegular));
        throw IoError(name, ErrnoText(error));
    }
    RegularFile file(fd, name, name);
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        file.fail(errno);
    if (!S_ISREG(st.st_mode))
        throw IoError(name,
                      S_ISDIR(st.st_mode) ? ErrnoText(EISDIR) : QString::fromLatin1(kNotRegular));
    // Regular files never block; later reads and writes need no special care.
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)
        file.fail(errno);
    return file;
}

RegularFile CreateTemporaryNextTo(const QString& fileName, QString& tempName) {
    for (int attempt = 0;; ++attempt) {
        tempName = fileName + QStringLiteral(".%1").arg(QRandomGenerator::global()->generate(), 8,
                                                        16, QLatin1Char('0'));
        BeforeFileStep(FileStep::Create, tempName);
        // O_EXCL also refuses a link planted under the name.
        const int fd = ::open(Path(tempName).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kOwnFileMode);
        if (fd >= 0)
            return RegularFile(fd, fileName, tempName);
        if (errno != EEXIST || attempt == 16)
            throw IoError(fileName, ErrnoText(errno));
    }
}

void MakeOwnFolders(const QString& folder) {
    // The missing folders, innermost first.
    QStringList missing;
    struct stat st {};
    for (QString f = QFileInfo(folder).absoluteFilePath();
         ::stat(Path(f).constData(), &st) != 0 || !S_ISDIR(st.st_mode); f = QFileInfo(f).path()) {
        missing << f;
        if (QFileInfo(f).isRoot())
            break;
    }
    for (auto f = missing.crbegin(); f != missing.crend(); ++f) {
        int error = 0;
        if (::mkdir(Path(*f).constData(), kOwnFolderMode) != 0 && errno != EEXIST)
            error = errno;
        else if (::stat(Path(*f).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            error = ENOTDIR; // a file of that name, or a link to one
        if (error != 0)
            throw IoError(QDir::toNativeSeparators(folder),
                          QStringLiteral("Cannot create the folder: ") + ErrnoText(error));
    }
}

void SyncFolder(const QString& folder) {
    BeforeFileStep(FileStep::SyncFolder, folder);
    const int fd = ::open(Path(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw IoError(folder, ErrnoText(errno));
    const int synced = ::fsync(fd) == 0 ? 0 : errno;
    const int closed = ::close(fd) == 0 ? 0 : errno;
    if (synced != 0 || closed != 0)
        throw IoError(folder, ErrnoText(synced != 0 ? synced : closed));
    AfterFileStep(FileStep::SyncFolder, folder);
}

bool RemoveFile(const QString& name) {
    BeforeFileStep(FileStep::Remove, name);
    if (::unlink(Path(name).constData()) == 0)
        return true;
    if (errno == ENOENT)
        return false;
    throw IoError(name, ErrnoText(errno));
}
