#pragma once

#include <QByteArray>
#include <QString>

#include <string_view>
#include <sys/types.h>

// The files hold card numbers, holders' names and movements: what the program makes is closed
// to other users. The umask still applies on top.
inline constexpr mode_t kOwnFolderMode = 0750;
inline constexpr mode_t kOwnFileMode = 0640;

enum class Links { Refuse, Follow };

// The causes of the refusals, after the name of the file.
inline constexpr const char* kLinkRefused = "Is a symbolic link; refused";
inline constexpr const char* kNotRegular = "Not a regular file; refused";

// A file opened by OpenRegularFile; closed when it goes out of scope unless Close ran first.
// Every operation raises IoError naming the file and the cause.
class RegularFile {
public:
    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&&) = delete;
    ~RegularFile();

    const QString& name() const { return m_name; }
    int fd() const { return m_fd; }
    qint64 size() const; // as fstat sees it now

    void writeAll(std::string_view bytes);
    // Reads up to max bytes, fewer only at the end of the file.
    QByteArray read(qint64 max);
    void fsync();
    void fdatasync();
    void fchmod(mode_t mode);
    // Cuts the file back to size bytes.
    void truncate(qint64 size);
    void close();

private:
    friend RegularFile OpenRegularFile(const QString&, int, Links);
    friend RegularFile CreateTemporaryNextTo(const QString&, QString&);
    RegularFile(int fd, QString name, QString path)
        : m_fd(fd), m_name(std::move(name)), m_path(std::move(path)) {}
    [[noreturn]] void fail(int error) const;

    int m_fd;
    QString m_name; // the name errors give
    QString m_path; // where it is
};

// Opens a file with open(2) flags; a file that O_CREAT makes gets kOwnFileMode. Never blocks
// on a FIFO and never becomes the controlling terminal. Refuses, naming the file, anything that
// is not a regular file once opened (FIFO, device, folder), and with Links::Refuse a symbolic
// link as the last part of the name, dangling or not, so nothing is made at its target.
RegularFile OpenRegularFile(const QString& name, int flags, Links links);

// A new file of kOwnFileMode in the folder of fileName, made exclusively under a random name
// that it sets in tempName. Its errors name fileName, the file it is to replace.
RegularFile CreateTemporaryNextTo(const QString& fileName, QString& tempName);

// Creates the folder and its missing parents, each kOwnFolderMode; existing folders keep their
// modes. IoError names the folder that could not be made.
void MakeOwnFolders(const QString& folder);

// Makes a rename into the folder durable.
void SyncFolder(const QString& folder);

// Unlinks a file; false when there was none. IoError names the file and the cause.
bool RemoveFile(const QString& name);

// The text of an errno value, as the operator reads it after the file name.
QString ErrnoText(int error);
