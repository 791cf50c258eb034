#pragma once

#include "data/fs/Files.h"

#include <QByteArray>
#include <QString>

#include <string_view>

// The file layer for names held as QString.

using RegularFile = disk::File;
using FileAccess = disk::Access;

// The name as the file layer takes it.
inline std::string FilePath(const QString& name) {
    return name.toStdString();
}

RegularFile OpenRegularFile(const QString& name, FileAccess access, Links links);

// Reads up to max bytes, fewer only at the end of the file.
QByteArray ReadBytes(RegularFile& file, qint64 max);

// Creates the folder and its missing parents as the program's own; existing folders keep their
// permissions. IoError names the folder that could not be made.
void MakeOwnFolders(const QString& folder);

// Makes a rename into the folder durable.
void SyncFolder(const QString& folder);

// Removes a file; false when there was none. IoError names the file and the cause.
bool RemoveFile(const QString& name);
