#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Every file the program reads or writes goes through here: one side for POSIX systems, one for
// Windows. Names are UTF-8; "/" separates folders on both (Windows also takes "\").
//
// The files hold card numbers, holders' names and movements: what the program makes is closed
// to other users (POSIX: folders 0750 and files 0640, under the umask; Windows: the folder's
// inherited access list, which the installer closes).

enum class Links { Refuse, Follow };

// The causes of the refusals, after the name of the file.
inline constexpr const char* kLinkRefused = "Is a symbolic link; refused";
inline constexpr const char* kNotRegular = "Not a regular file; refused";

namespace disk {

enum class Access {
    Read,   // reading from the start or at an offset
    Sync,   // putting what was written through other opens on disk (Windows needs write access)
    Write,  // an existing file, to write or cut back
    Append, // writes go to the end; made when missing
};

// Which file a name led to: equal ids are the same file, whatever its name now. Zero: not known.
struct FileId {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    bool known() const { return volume != 0 || file != 0; }
    bool operator==(const FileId&) const = default;
};

enum class Kind { Missing, File, Folder, Link, Other };

// What a name is, without following a link (a Windows junction counts as a link).
struct Status {
    Kind kind = Kind::Missing;
    std::int64_t size = 0;
    FileId id;
    std::int64_t modifiedNs = 0; // since 1970 in UTC
};

// An open regular file; closed when it goes out of scope unless close ran first. Every operation
// raises IoError naming the file and the cause. Others may rename or remove it while it is open.
class File {
public:
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    ~File();

    const std::string& name() const { return m_name; }
    std::int64_t size() const;
    FileId id() const;

    void writeAll(std::string_view bytes);
    // Reads up to max bytes from where the last read stopped, fewer only at the end of the file.
    std::string read(std::int64_t max);
    // Reads up to size bytes at offset into data; fewer only at the end of the file.
    std::size_t readAt(std::int64_t offset, char* data, std::size_t size);
    void sync();     // data and what tells where it is
    void syncData(); // data (and the size, when it changed)
    // Cuts the file back to size bytes.
    void truncate(std::int64_t size);
    void close();

    // The platform's handle (a descriptor, a HANDLE); for the file layer alone.
    std::intptr_t handle() const { return m_handle; }
    File(std::intptr_t handle, std::string name, std::string path, bool append = false)
        : m_handle(handle), m_name(std::move(name)), m_path(std::move(path)), m_append(append) {}

private:
    [[noreturn]] void fail(int error) const;

    std::intptr_t m_handle;
    std::string m_name; // the name errors give
    std::string m_path; // where it is
    bool m_append = false;
};

// Opens a regular file. Never blocks on a FIFO or a device. Refuses, naming the file, anything
// that is not a regular file once opened, and with Links::Refuse a symbolic link (or a junction)
// as the last part of the name, dangling or not, so nothing is made at its target.
File Open(const std::string& name, Access access, Links links);

// A new file in the folder of fileName, made exclusively under a random name that it sets in
// tempName. Its errors name fileName, the file it is to replace.
File CreateTemporaryNextTo(const std::string& fileName, std::string& tempName);

// Replaces the file with bytes in one step: a temporary file in the same folder, written,
// synced and closed, put in the file's place, then the folder synced. An existing file keeps its
// permissions. A link or anything but a regular file at the name is refused and left as it is.
// IoError names the file and the cause; the temporary file is removed on failure.
void Replace(const std::string& fileName, std::string_view bytes);

// Puts the file named from in place of the file named to in one step, also while another
// process holds either open for a moment.
void RenameOver(const std::string& from, const std::string& to);

// Creates the folder and its missing parents as the program's own; existing folders are left
// as they are. IoError names the folder that could not be made.
void MakeOwnFolders(const std::string& folder);

// Makes renames, creations and removals in the folder durable. A no-op on Windows, whose file
// systems log a rename before the call returns (and ReplaceFile writes through).
void SyncFolder(const std::string& folder);

// Removes a file (a link itself, never its target); false when there was none.
bool RemoveFile(const std::string& name);

Status StatusOf(const std::string& name);

struct Entry {
    std::string name;
    Kind kind;
};
// The entries of a folder, "." and ".." left out; none when it is missing. IoError when it
// cannot be read.
std::vector<Entry> ListFolder(const std::string& folder);

// Whether a secret (a password file) is closed to other users; when not, why in a sentence that
// follows the file's name. A missing file is private here: the read names it.
bool IsPrivate(const std::string& name, std::string& why);

// The text of a platform error number (errno, or GetLastError on Windows), as the operator reads
// it after a file name.
std::string ErrorText(int error);

} // namespace disk
