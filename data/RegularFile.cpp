/*
 * Converts QString names and byte buffers to and from the std::string forms the disk functions
 * work with, and leaves the file work itself to them.
 */
#include "data/RegularFile.h"

#include <QDir>

RegularFile OpenRegularFile(const QString& name, FileAccess access, Links links) {
    return disk::Open(FilePath(name), access, links);
}

QByteArray ReadBytes(RegularFile& file, qint64 max) {
    return QByteArray::fromStdString(file.read(max));
}

void MakeOwnFolders(const QString& folder) {
    disk::MakeOwnFolders(FilePath(QDir::toNativeSeparators(folder)));
}

void SyncFolder(const QString& folder) {
    disk::SyncFolder(FilePath(folder));
}

bool RemoveFile(const QString& name) {
    return disk::RemoveFile(FilePath(name));
}
