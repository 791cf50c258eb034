// The file layer on POSIX systems.
#include "data/fs/FileSteps.h"
#include "data/fs/Files.h"
#include "data/fs/IoError.h"
#include "data/fs/Shared.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace disk {

namespace {

inline constexpr mode_t kOwnFolderMode = 0750;
// The umask can take bits away but not add them: 0640 under umask 077 becomes 0600.
inline constexpr mode_t kOwnFileMode = 0640;

int Fd(const File& file) {
    return static_cast<int>(file.handle());
}

// Kind::Link can come out only for a mode read with lstat, since stat and fstat do not report the
// link itself.
Kind KindOf(mode_t mode) {
    return S_ISREG(mode)   ? Kind::File
           : S_ISDIR(mode) ? Kind::Folder
           : S_ISLNK(mode) ? Kind::Link
                           : Kind::Other;
}

// Reads until size bytes or the end of the file; read(got) reads the bytes after the first got.
template <class Read> std::size_t ReadFully(const File& file, std::size_t size, Read read) {
    // A single read may return less than was asked for, so the count is carried on: 100 bytes
    // wanted and 60 read makes the next call ask for 40 at position 60.
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = read(got);
        // A signal came before any byte was read; nothing is lost by asking again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw IoError(file.name(), ErrorText(errno));
        // Zero is the end of the file, not an error; the caller gets the shorter count.
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

} // namespace

std::string ErrorText(int error) {
    return std::generic_category().message(error);
}

void CloseQuietly(std::intptr_t handle) {
    ::close(static_cast<int>(handle));
}

void File::fail(int error) const {
    throw IoError(m_name, ErrorText(error));
}

std::int64_t File::size() const {
    struct stat st {};
    if (::fstat(Fd(*this), &st) != 0)
        fail(errno);
    return st.st_size;
}

FileId File::id() const {
    struct stat st {};
    if (::fstat(Fd(*this), &st) != 0)
        fail(errno);
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

void File::writeAll(std::string_view bytes) {
    // Announced once for the whole buffer, however many writes it takes.
    BeforeFileStep(FileStep::Write, m_path);
    while (!bytes.empty()) {
        const ssize_t n = ::write(Fd(*this), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns 0 sets no errno, so EIO is given as the cause instead of a stale
        // number; it also keeps the loop from running forever.
        if (n <= 0)
            fail(n < 0 ? errno : EIO);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string File::read(std::int64_t max) {
    // The whole of max is allocated before reading and cut to what came, so max must not be
    // negative and should be a size that fits in memory.
    std::string bytes(static_cast<std::size_t>(max), '\0');
    bytes.resize(ReadFully(*this, bytes.size(), [&](std::size_t got) {
        return ::read(Fd(*this), bytes.data() + got, bytes.size() - got);
    }));
    return bytes;
}

std::size_t File::readAt(std::int64_t offset, char* data, std::size_t size) {
    return ReadFully(*this, size, [&](std::size_t got) {
        // pread leaves the descriptor's own position alone, so readAt can be mixed with read
        // without moving where the next read starts.
        return ::pread(Fd(*this), data + got, size - got,
                       static_cast<off_t>(offset + static_cast<std::int64_t>(got)));
    });
}

void File::sync() {
    BeforeFileStep(FileStep::Sync, m_path);
    if (::fsync(Fd(*this)) != 0)
        fail(errno);
    AfterFileStep(FileStep::Sync, m_path);
}

void File::syncData() {
    BeforeFileStep(FileStep::Sync, m_path);
    // Unlike fsync, this may leave out metadata not needed to read the data back, such as the
    // modification time.
    if (::fdatasync(Fd(*this)) != 0)
        fail(errno);
    AfterFileStep(FileStep::Sync, m_path);
}

void File::truncate(std::int64_t size) {
    BeforeFileStep(FileStep::Truncate, m_path);
    if (::ftruncate(Fd(*this), static_cast<off_t>(size)) != 0)
        fail(errno);
}

void File::close() {
    const int fd = Fd(*this);
    // Given up before the close, so that the destructor does not close the same number again when
    // fail raises; by then it could belong to another file.
    m_handle = -1;
    // Linux frees the descriptor even when close reports an error, so it is never retried.
    if (::close(fd) != 0)
        fail(errno);
}

File Open(const std::string& name, Access access, Links links) {
    // O_NONBLOCK lets the open of a FIFO return at once instead of waiting for the other end, and
    // O_NOCTTY keeps a terminal from becoming the controlling one. O_CLOEXEC keeps the descriptor
    // out of programs started later.
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    switch (access) {
    case Access::Read:
    // fsync works on a descriptor opened for reading, so Sync needs no write access here.
    case Access::Sync:
        flags |= O_RDONLY;
        break;
    case Access::Write:
        flags |= O_WRONLY;
        break;
    case Access::Append:
        flags |= O_WRONLY | O_APPEND | O_CREAT;
        break;
    }
    if (links == Links::Refuse)
        flags |= O_NOFOLLOW;
    // Whether the file exists is not known yet, so an append to an existing file is announced as a
    // Create too.
    if ((flags & O_CREAT) != 0)
        BeforeFileStep(FileStep::Create, name);
    // The mode counts only when O_CREAT makes the file; an existing one keeps its own.
    const int fd = ::open(name.c_str(), flags, kOwnFileMode);
    if (fd < 0) {
        const int error = errno;
        // With O_NOFOLLOW, a link as the last part of the name fails with ELOOP.
        if (error == ELOOP && links == Links::Refuse)
            throw IoError(name, kLinkRefused);
        // A FIFO opened for writing with no reader.
        if (error == ENXIO)
            throw IoError(name, kNotRegular);
        throw IoError(name, ErrorText(error));
    }
    // From here the File owns the descriptor, so each throw below closes it. The type is then read
    // from the open descriptor, not the name, which could lead elsewhere by now.
    File file(fd, name, name);
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throw IoError(name, ErrorText(errno));
    // A folder can be opened for reading without an error, so it has to be turned away here.
    if (!S_ISREG(st.st_mode))
        throw IoError(name, S_ISDIR(st.st_mode) ? ErrorText(EISDIR) : std::string(kNotRegular));
    // Regular files never block; later reads and writes need no special care.
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)
        throw IoError(name, ErrorText(errno));
    return file;
}

File CreateTemporaryNextTo(const std::string& fileName, std::string& tempName) {
    // Only a name already taken leads to another try, with a new random suffix; after 17 tries the
    // error is raised.
    for (int attempt = 0;; ++attempt) {
        tempName = TemporaryName(fileName);
        BeforeFileStep(FileStep::Create, tempName);
        // O_EXCL also refuses a link planted under the name.
        const int fd = ::open(tempName.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kOwnFileMode);
        // Errors from this File name the file to be replaced, while its steps are announced under
        // the temporary path.
        if (fd >= 0)
            return File(fd, fileName, tempName);
        if (errno != EEXIST || attempt == 16)
            throw IoError(fileName, ErrorText(errno));
    }
}

void KeepPermissions(File& replacement, const std::string& replaced) {
    struct stat st {};
    if (::lstat(replaced.c_str(), &st) != 0)
        throw IoError(replaced, ErrorText(errno));
    // The mask drops the file type and keeps the permission bits: 0100640 becomes 0640. fchmod is
    // not subject to the umask, so the old bits are taken over exactly.
    if (::fchmod(Fd(replacement), st.st_mode & 07777) != 0)
        throw IoError(replaced, ErrorText(errno));
}

void RenameOver(const std::string& from, const std::string& to) {
    // rename puts the new file in place atomically, so a reader finds the old or the new one,
    // never a gap; both names must be on the same file system.
    if (::rename(from.c_str(), to.c_str()) != 0)
        throw IoError(to, ErrorText(errno));
}

void MakeOwnFolders(const std::string& folder) {
    // The missing folders, innermost first.
    std::vector<std::string> missing;
    struct stat st {};
    std::error_code absent;
    // Walks up until a folder exists. With /a present, /a/b/c collects /a/b/c and then /a/b. stat
    // follows links, so a link to a folder counts as one.
    for (std::string f = std::filesystem::absolute(folder, absent).string();
         ::stat(f.c_str(), &st) != 0 || !S_ISDIR(st.st_mode); f = FolderOf(f)) {
        missing.push_back(f);
        // The root is its own parent, so the walk has to end there.
        if (FolderOf(f) == f)
            break;
    }
    // Taken from the back, so that a parent is made before its child.
    for (auto f = missing.crbegin(); f != missing.crend(); ++f) {
        int error = 0;
        // EEXIST is no failure by itself, since another process may have made the folder
        // meanwhile; the stat below tells whether it is one.
        if (::mkdir(f->c_str(), kOwnFolderMode) != 0 && errno != EEXIST)
            error = errno;
        else if (::stat(f->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            error = ENOTDIR; // a file of that name, or a link to one
        if (error != 0)
            throw IoError(folder, "Cannot create the folder: " + ErrorText(error));
    }
}

void SyncFolder(const std::string& folder) {
    BeforeFileStep(FileStep::SyncFolder, folder);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw IoError(folder, ErrorText(errno));
    // errno is saved at once because close may overwrite it. The folder is closed in either case,
    // and the sync's error is the one told when both fail.
    const int synced = ::fsync(fd) == 0 ? 0 : errno;
    const int closed = ::close(fd) == 0 ? 0 : errno;
    if (synced != 0 || closed != 0)
        throw IoError(folder, ErrorText(synced != 0 ? synced : closed));
    AfterFileStep(FileStep::SyncFolder, folder);
}

bool RemoveFile(const std::string& name) {
    BeforeFileStep(FileStep::Remove, name);
    if (::unlink(name.c_str()) == 0)
        return true;
    // A file already gone is a normal result, which lets clean-up run twice.
    if (errno == ENOENT)
        return false;
    throw IoError(name, ErrorText(errno));
}

Status StatusOf(const std::string& name) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0) {
        // The empty Status means Missing with an unknown id; other errors are raised, so that an
        // unreadable path is not taken for a missing file.
        if (errno == ENOENT)
            return {};
        throw IoError(name, ErrorText(errno));
    }
    // Seconds are widened to 64 bits before the multiplication: 2 s and 5 ns give 2000000005.
    return {KindOf(st.st_mode), st.st_size,
            FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

std::vector<Entry> ListFolder(const std::string& folder) {
    struct DirCloser {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    std::vector<Entry> entries;
    // unique_ptr does not call its deleter for null, so a failed opendir is not closed.
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) {
        if (errno == ENOENT)
            return entries;
        throw IoError(folder, ErrorText(errno));
    }
    while (const dirent* e = ::readdir(dir.get())) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        Kind kind = e->d_type == DT_REG   ? Kind::File
                    : e->d_type == DT_DIR ? Kind::Folder
                    : e->d_type == DT_LNK ? Kind::Link
                                          : Kind::Other;
        // Some file systems do not fill in the type, so the entry is asked directly; one removed
        // since it was listed is returned as Missing.
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            kind = ::lstat((folder + '/' + name).c_str(), &st) == 0 ? KindOf(st.st_mode)
                                                                    : Kind::Missing;
        }
        entries.push_back({name, kind});
    }
    return entries;
}

bool IsPrivate(const std::string& name, std::string& why) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0)
        return true;
    if (S_ISLNK(st.st_mode)) {
        why = "is a symbolic link; name the file itself";
        return false;
    }
    // Any single bit for group or others is enough: 0640 is refused because of the group's read
    // bit, 0600 passes.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        why = std::string("is open to group or others (mode ") + mode + "); chmod 600 " + name;
        return false;
    }
    return true;
}

} // namespace disk
