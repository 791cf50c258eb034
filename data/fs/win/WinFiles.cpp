// The file layer on Windows.
//
// Against POSIX: a file is synced only through a handle that may write; a rename replaces its
// target only through MoveFileExW, and fails while another process holds the target without
// delete sharing (a scanner, an indexer), so it is retried for about a second; a folder cannot
// be synced, the rename writes through instead; links and junctions are reparse points, opened
// as such and refused; what a file's mode is on POSIX is its access list here.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef _WIN32_WINNT
// Set before windows.h is included, because that header decides by it which declarations it shows,
// FILE_RENAME_FLAG_POSIX_SEMANTICS in RenamePosix among them.
#define _WIN32_WINNT 0x0A00 // Windows 10: renames with POSIX semantics
#endif
#include <windows.h>

#include <aclapi.h>

#include "data/fs/FileSteps.h"
#include "data/fs/Files.h"
#include "data/fs/IoError.h"
#include "data/fs/Shared.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace disk {

namespace {

// Every open lets others read, write, rename and remove the file: a day log held open must not
// stop the rename of the next save, nor a journal's cut.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// RenameOver and RemoveFile try once and then up to 20 times more, sleeping 50 ms between tries:
// 20 * 50 ms is one second before the error is thrown.
constexpr int kRetries = 20;
constexpr DWORD kRetryMs = 50;
constexpr std::uint64_t kUnixEpochIn100ns = 116444736000000000ULL;

HANDLE H(const File& file) {
    return reinterpret_cast<HANDLE>(file.handle());
}

std::intptr_t Raw(HANDLE handle) {
    return reinterpret_cast<std::intptr_t>(handle);
}

// Asks for the length first, then converts. The early return is needed because MultiByteToWideChar
// treats a length of 0 as an error. The size is given, so no terminator is counted in n. With
// flags 0, malformed UTF-8 becomes replacement characters instead of failing.
std::wstring Wide(const std::string& utf8) {
    if (utf8.empty())
        return {};
    const int size = static_cast<int>(utf8.size());
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), n);
    std::replace(wide.begin(), wide.end(), L'/', L'\\');
    return wide;
}

// With size -1 the input is read up to its terminator, and the terminator is converted too: the
// result then ends in a NUL that the caller has to cut off, as ListFolder does.
std::string Utf8(const wchar_t* wide, int size) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide, size, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide, size, text.data(), n, nullptr, nullptr);
    return text;
}

[[noreturn]] void Fail(const std::string& name, DWORD error) {
    throw IoError(name, ErrorText(static_cast<int>(error)));
}

// Another process holds the file for a moment.
bool Held(DWORD error) {
    // A denied access counts as held because Windows also reports it for a file that is being
    // deleted or is in use. The price is that a lasting denial is reported only after all the
    // retries.
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
           error == ERROR_ACCESS_DENIED;
}

// The second code comes when a folder on the way to the file does not exist, which for the callers
// is the same as no file.
bool Missing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Symbolic links and junctions; other reparse points (cloud placeholders, deduplicated files)
// are files.
bool IsLinkTag(DWORD tag) {
    return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT;
}

// 0 stands for "no reparse point" and also for a failed query, so callers go on as with a plain
// file in both cases.
DWORD ReparseTag(HANDLE handle) {
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info))
        return 0;
    return (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? info.ReparseTag : 0;
}

// The file index comes in two 32-bit halves: high 1 and low 2 give 4294967298. File::id and
// StatusOf both build their ids here, so the id of an open file can be compared with that of a
// path.
FileId IdOf(const BY_HANDLE_FILE_INFORMATION& info) {
    return {info.dwVolumeSerialNumber,
            (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::int64_t UnixNs(const FILETIME& time) {
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    // FILETIME counts 100 ns steps from 1601. Taking off the steps up to 1970 and multiplying by
    // 100 gives Unix nanoseconds: 116444736010000000 is 10000000 steps past the epoch, so
    // 1000000000 ns, one second. The subtraction is signed, so times before 1970 come out
    // negative.
    return (static_cast<std::int64_t>(ticks) - static_cast<std::int64_t>(kUnixEpochIn100ns)) * 100;
}

// False also when the attributes cannot be read, so it does not tell a missing path from one that
// may not be looked at.
bool IsFolder(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

const char* kIsFolder = "Is a directory";

std::string Absolute(const std::string& name) {
    const std::wstring path = Wide(name);
    const DWORD n = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return name;
    // The first call returned the size with the terminator, the second returns the length without
    // it. That is why the conversion takes length and not full.size(): for C:\a, n is 5 and length
    // is 4.
    std::wstring full(n, L'\0');
    const DWORD length = ::GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
    return Utf8(full.data(), static_cast<int>(length));
}

} // namespace

std::string ErrorText(int error) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and writes its address into the pointer,
    // hence the odd cast; it is released with LocalFree. On failure the pointer stays null, which
    // LocalFree accepts, and the number is shown instead.
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message =
        n == 0 ? "Error " + std::to_string(error) : Utf8(text, static_cast<int>(n));
    ::LocalFree(text);
    // System messages end in a full stop and a line break, which would spoil a longer message:
    // "Access is denied." with its CR and LF becomes "Access is denied".
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message;
}

// Drops the result of the close, unlike File::close, which throws on it.
void CloseQuietly(std::intptr_t handle) {
    ::CloseHandle(reinterpret_cast<HANDLE>(handle));
}

void File::fail(int error) const {
    Fail(m_name, static_cast<DWORD>(error));
}

std::int64_t File::size() const {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(H(*this), &size))
        fail(static_cast<int>(::GetLastError()));
    return size.QuadPart;
}

FileId File::id() const {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(H(*this), &info))
        fail(static_cast<int>(::GetLastError()));
    return IdOf(info);
}

void File::writeAll(std::string_view bytes) {
    BeforeFileStep(FileStep::Write, m_path);
    // The handle is opened with general write access, not append-only access, so the file pointer
    // decides where bytes land. read() moves it and truncate() leaves it where it was, so every
    // append goes to the end first.
    if (m_append && !::SetFilePointerEx(H(*this), LARGE_INTEGER{}, nullptr, FILE_END))
        fail(static_cast<int>(::GetLastError()));
    while (!bytes.empty()) {
        // WriteFile takes a 32-bit count, so large buffers go out in pieces of at most 1 GiB: 2.5
        // GiB takes writes of 1, 1 and 0.5 GiB. If a later piece fails, the earlier ones are
        // already in the file.
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(H(*this), bytes.data(), chunk, &written, nullptr))
            fail(static_cast<int>(::GetLastError()));
        // A write that succeeds with no bytes would leave the loop running for ever, so it is made
        // an error.
        if (written == 0)
            fail(ERROR_WRITE_FAULT);
        bytes.remove_prefix(written);
    }
}

// Reads from the file pointer and moves it on. The full max bytes are allocated first, then cut to
// what was there, so a result shorter than max means the end of the file was reached.
std::string File::read(std::int64_t max) {
    std::string bytes(static_cast<std::size_t>(max), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - got, 1u << 30));
        DWORD n = 0;
        if (!::ReadFile(H(*this), bytes.data() + got, chunk, &n, nullptr))
            fail(static_cast<int>(::GetLastError()));
        if (n == 0)
            break;
        got += n;
    }
    bytes.resize(got);
    return bytes;
}

std::size_t File::readAt(std::int64_t offset, char* data, std::size_t size) {
    // A read at an offset moves the file pointer on Windows; read() goes on from where it was.
    LARGE_INTEGER was{};
    if (!::SetFilePointerEx(H(*this), LARGE_INTEGER{}, &was, FILE_CURRENT))
        fail(static_cast<int>(::GetLastError()));
    std::size_t got = 0;
    while (got < size) {
        const std::uint64_t at = static_cast<std::uint64_t>(offset) + got;
        // The offset is passed in two 32-bit halves: 4294967301 is OffsetHigh 1 and Offset 5. The
        // handle was not opened for overlapped use, so the call still waits for the data.
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(size - got, 1u << 30));
        DWORD n = 0;
        if (!::ReadFile(H(*this), data + got, chunk, &n, &where)) {
            const DWORD error = ::GetLastError();
            // A read that starts at or past the end fails with this code when an OVERLAPPED is
            // given, where read() sees success with 0 bytes. Both mean the end, and the bytes got
            // so far are returned.
            if (error == ERROR_HANDLE_EOF)
                break;
            fail(static_cast<int>(error));
        }
        if (n == 0)
            break;
        got += n;
    }
    if (!::SetFilePointerEx(H(*this), was, nullptr, FILE_BEGIN))
        fail(static_cast<int>(::GetLastError()));
    return got;
}

// The After step is reached only when the flush succeeded.
void File::sync() {
    BeforeFileStep(FileStep::Sync, m_path);
    if (!::FlushFileBuffers(H(*this)))
        fail(static_cast<int>(::GetLastError()));
    AfterFileStep(FileStep::Sync, m_path);
}

// There is no lighter flush here: FlushFileBuffers writes the data and the metadata together.
void File::syncData() {
    sync();
}

void File::truncate(std::int64_t size) {
    BeforeFileStep(FileStep::Truncate, m_path);
    // Sets the end by value, without moving the file pointer, which SetEndOfFile would need at the
    // new end first. A size beyond the present end makes the file longer.
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = size;
    if (!::SetFileInformationByHandle(H(*this), FileEndOfFileInfo, &end, sizeof end))
        fail(static_cast<int>(::GetLastError()));
}

void File::close() {
    const HANDLE handle = H(*this);
    // Cleared before the close is tried, so that when fail() throws, the object no longer holds a
    // handle value that Windows may give out again.
    m_handle = -1;
    if (!::CloseHandle(handle))
        fail(static_cast<int>(::GetLastError()));
}

File Open(const std::string& name, Access access, Links links) {
    // Syncing needs write access: FlushFileBuffers refuses a handle opened only to read.
    const DWORD desired = access == Access::Read ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    // Only Append creates a missing file, and it keeps the content of an existing one. The other
    // kinds of access fail if there is no file.
    const DWORD disposition = access == Access::Append ? OPEN_ALWAYS : OPEN_EXISTING;
    if (access == Access::Append)
        BeforeFileStep(FileStep::Create, name);
    const std::wstring path = Wide(name);
    DWORD flags = FILE_ATTRIBUTE_NORMAL;
    if (links == Links::Refuse)
        flags |= FILE_FLAG_OPEN_REPARSE_POINT; // the link itself: nothing made at its target
    const HANDLE handle =
        ::CreateFileW(path.c_str(), desired, kShareAll, nullptr, disposition, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // CreateFileW without FILE_FLAG_BACKUP_SEMANTICS answers "access denied" for a folder,
        // which would send the reader looking at permissions.
        if (error == ERROR_ACCESS_DENIED && IsFolder(path))
            throw IoError(name, kIsFolder);
        Fail(name, error);
    }
    // The File takes over the handle before the checks, so the paths below that throw do no
    // closing of their own.
    File file(Raw(handle), name, name, access == Access::Append);
    if (links == Links::Refuse) {
        const DWORD tag = ReparseTag(handle);
        if (IsLinkTag(tag))
            throw IoError(name, kLinkRefused);
        // A cloud placeholder or a deduplicated file was opened as its reparse point, not as its
        // content, so it is opened again in the usual way. The second call passes Follow and skips
        // this block, so it goes one level deep at most.
        if (tag != 0) {
            file.close();
            return Open(name, access, Links::Follow);
        }
    }
    // Device names open without error too: NUL, for one, is a character device and is refused
    // here.
    if (::GetFileType(handle) != FILE_TYPE_DISK)
        throw IoError(name, kNotRegular);
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(handle, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        throw IoError(name, kIsFolder);
    return file;
}

File CreateTemporaryNextTo(const std::string& fileName, std::string& tempName) {
    // Only a name already taken leads to another try, with a new name, up to 17 names in all
    // (attempt 0 to 16). Other errors are thrown at once, under the name of the file being saved
    // and not the temporary one. tempName holds the last name tried even then.
    for (int attempt = 0;; ++attempt) {
        tempName = TemporaryName(fileName);
        BeforeFileStep(FileStep::Create, tempName);
        const std::wstring path = Wide(tempName);
        // CREATE_NEW also refuses a link planted under the name.
        const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                                            nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE)
            return File(Raw(handle), fileName, tempName);
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_EXISTS || attempt == 16)
            Fail(fileName, error);
    }
}

// Copies nothing. CreateTemporaryNextTo gives no security descriptor, so the new file takes the
// access list its folder passes on.
void KeepPermissions(File&, const std::string&) {}

namespace {

// Renames with POSIX semantics (Windows 10 on NTFS): the target may be open elsewhere, as a day
// log or a journal being read is. ERROR_SUCCESS, or why not.
DWORD RenamePosix(const std::wstring& source, const std::string& target) {
    // Renaming through a handle needs DELETE access on the source. FILE_FLAG_OPEN_REPARSE_POINT
    // makes it rename a link itself and not what the link points at.
    const HANDLE handle = ::CreateFileW(source.c_str(), DELETE | SYNCHRONIZE, kShareAll, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return ::GetLastError();
    const std::wstring full = L"\\\\?\\" + Wide(Absolute(target));
    // FileNameLength is in bytes, not characters: 8 characters give 16. FILE_RENAME_INFO already
    // ends in one character of the name, so adding the whole length to its size leaves room for a
    // zero after it.
    const auto length = static_cast<DWORD>(full.size() * sizeof(wchar_t));
    std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + length);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
    info->RootDirectory = nullptr;
    info->FileNameLength = length;
    std::memcpy(info->FileName, full.data(), length);
    // FileRenameInfoEx, which MinGW's headers hide behind a version test that never passes.
    constexpr auto kRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
    const DWORD error =
        ::SetFileInformationByHandle(handle, kRenameInfoEx, info, static_cast<DWORD>(buffer.size()))
            ? ERROR_SUCCESS
            : ::GetLastError();
    ::CloseHandle(handle);
    // Taken before CloseHandle, which may set an error code of its own.
    return error;
}

// The file system or the Windows version knows no POSIX rename.
bool NoPosixRename(DWORD error) {
    return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
           error == ERROR_INVALID_FUNCTION;
}

} // namespace

// Tries the POSIX rename first. When the system does not know it, the same pass goes on to
// MoveFileExW, and posix stays false so that later passes do not ask again. Only errors that Held
// names are retried; others are thrown at once, under the target's name.
void RenameOver(const std::string& from, const std::string& to) {
    const std::wstring source = Wide(from), target = Wide(to);
    bool posix = true;
    for (int attempt = 0;; ++attempt) {
        DWORD error = posix ? RenamePosix(source, to) : ERROR_SUCCESS;
        if (posix && NoPosixRename(error))
            posix = false;
        if (!posix)
            error = ::MoveFileExW(source.c_str(), target.c_str(),
                                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                        ? ERROR_SUCCESS
                        : ::GetLastError();
        if (error == ERROR_SUCCESS)
            return;
        if (!Held(error) || attempt == kRetries)
            Fail(to, error);
        ::Sleep(kRetryMs);
    }
}

void MakeOwnFolders(const std::string& folder) {
    std::vector<std::string> missing;
    // Walks up from the wanted folder to the first one that exists, then creates downwards, since
    // CreateDirectoryW makes one level only. With only C:\a there, C:\a\b\c collects C:\a\b\c and
    // C:\a\b, and the reverse loop makes b before c. The break ends the walk at a root, whose
    // parent is itself.
    for (std::string f = Absolute(folder); !IsFolder(Wide(f)); f = FolderOf(f)) {
        missing.push_back(f);
        if (FolderOf(f) == f)
            break;
    }
    for (auto f = missing.crbegin(); f != missing.crend(); ++f) {
        const std::wstring path = Wide(*f);
        // No security descriptor: the folder takes the access list its parent passes on.
        if (!::CreateDirectoryW(path.c_str(), nullptr)) {
            const DWORD error = ::GetLastError();
            // Another process may have made the folder since the walk. The same code comes when a
            // file has the name, which the IsFolder check below sorts out.
            if (error != ERROR_ALREADY_EXISTS)
                throw IoError(folder,
                              "Cannot create the folder: " + ErrorText(static_cast<int>(error)));
        }
        if (!IsFolder(path))
            throw IoError(folder, "Cannot create the folder: " +
                                      ErrorText(static_cast<int>(ERROR_DIRECTORY)));
    }
}

void SyncFolder(const std::string& folder) {
    // Nothing to do: NTFS logs the rename before MoveFileExW returns, and a folder handle cannot
    // be flushed without administrator rights. The steps stay, for the tests that cut the disk.
    BeforeFileStep(FileStep::SyncFolder, folder);
    AfterFileStep(FileStep::SyncFolder, folder);
}

// Returns true when this call removed the file and false when there was none, so removing twice is
// no error.
bool RemoveFile(const std::string& name) {
    BeforeFileStep(FileStep::Remove, name);
    const std::wstring path = Wide(name);
    for (int attempt = 0;; ++attempt) {
        if (::DeleteFileW(path.c_str()))
            return true;
        const DWORD error = ::GetLastError();
        if (Missing(error))
            return false;
        // DeleteFileW reports a folder as access denied, which Held takes for a passing state; the
        // folder check saves a second of useless retries.
        if (!Held(error) || attempt == kRetries || IsFolder(path))
            Fail(name, error);
        ::Sleep(kRetryMs);
    }
}

Status StatusOf(const std::string& name) {
    const std::wstring path = Wide(name);
    // Asking for the attributes alone works even on a file whose content may not be read. Without
    // FILE_FLAG_BACKUP_SEMANTICS a folder could not be opened, and without the reparse flag a link
    // would show the status of its target.
    const HANDLE handle =
        ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // A missing file is an answer here, not an error: the default Status, which IsPrivate
        // tests for as Kind::Missing.
        if (Missing(error))
            return {};
        Fail(name, error);
    }
    const File file(Raw(handle), name, name);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info))
        Fail(name, ::GetLastError());
    Status status;
    status.size = (static_cast<std::int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    status.id = IdOf(info);
    status.modifiedNs = UnixNs(info.ftLastWriteTime);
    // Asked before the folder attribute, because a junction or a link to a folder carries that
    // attribute too and would pass for a real folder.
    if (IsLinkTag(ReparseTag(handle)))
        status.kind = Kind::Link;
    else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        status.kind = Kind::Folder;
    else if (::GetFileType(handle) != FILE_TYPE_DISK)
        status.kind = Kind::Other;
    else
        status.kind = Kind::File;
    return status;
}

std::vector<Entry> ListFolder(const std::string& folder) {
    std::vector<Entry> entries;
    const std::wstring pattern = Wide(folder) + L"\\*";
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                             FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // A folder that does not exist lists as empty; other failures throw.
        if (Missing(error))
            return entries;
        Fail(folder, error);
    }
    do {
        // The conversion leaves a NUL at the end of the string. Going through c_str() drops it;
        // otherwise the comparisons with "." and ".." would not match.
        const std::string name = Utf8(found.cFileName, -1).c_str();
        if (name == "." || name == "..")
            continue;
        const DWORD attributes = found.dwFileAttributes;
        Kind kind = Kind::File;
        // dwReserved0 holds the reparse tag only when the reparse attribute is set, so the
        // attribute is tested first.
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsLinkTag(found.dwReserved0))
            kind = Kind::Link;
        else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            kind = Kind::Folder;
        entries.push_back({name, kind});
    } while (::FindNextFileW(search, &found));
    // Read before FindClose can change it. The loop ends the same way after the last entry and on
    // a failure, and only this code tells them apart, so a list cut short is not returned as
    // complete.
    const DWORD error = ::GetLastError();
    ::FindClose(search);
    if (error != ERROR_NO_MORE_FILES)
        Fail(folder, error);
    return entries;
}

// Sets why only when it returns false. A missing file counts as private, and a failure to read the
// access list throws instead of giving an answer.
bool IsPrivate(const std::string& name, std::string& why) {
    const Status status = StatusOf(name);
    if (status.kind == Kind::Missing)
        return true;
    if (status.kind == Kind::Link) {
        why = "is a symbolic link; name the file itself";
        return false;
    }
    // acl points into the block that descriptor owns, so it is used only before the LocalFree
    // below. What is kept past that, open, points to string literals.
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::wstring path = Wide(name);
    const DWORD error =
        ::GetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, &acl, nullptr, &descriptor);
    if (error != ERROR_SUCCESS)
        Fail(name, error);
    struct Group {
        WELL_KNOWN_SID_TYPE type;
        const char* name;
    };
    static constexpr Group kOthers[] = {{WinWorldSid, "Everyone"},
                                        {WinBuiltinUsersSid, "Users"},
                                        {WinAuthenticatedUserSid, "Authenticated Users"}};
    constexpr DWORD kReads = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;
    const char* open = acl == nullptr ? "Everyone" : nullptr; // no list: no limit
    for (DWORD i = 0; acl != nullptr && open == nullptr && i < acl->AceCount; ++i) {
        void* entry = nullptr;
        if (!::GetAce(acl, i, &entry))
            continue;
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        // An inherit-only entry applies to children and not to this object. Deny entries are
        // passed over as well, so one matching allow entry is enough to call the file open.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE))
            continue;
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        if ((allowed->Mask & kReads) == 0)
            continue;
        for (const Group& group : kOthers) {
            BYTE sid[SECURITY_MAX_SID_SIZE];
            DWORD size = sizeof sid;
            if (::CreateWellKnownSid(group.type, nullptr, sid, &size) &&
                ::EqualSid(const_cast<DWORD*>(&allowed->SidStart), sid))
                open = group.name;
        }
    }
    ::LocalFree(descriptor);
    if (open == nullptr)
        return true;
    why = std::string("may be read by ") + open +
          "; give only the logger's account read access (icacls " + name +
          " /inheritance:r /grant:r ACCOUNT:R)";
    return false;
}

} // namespace disk
