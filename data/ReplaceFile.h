#pragma once

#include <QString>

#include <string_view>

// Replaces the file with bytes in one step: a temporary file in the same folder, written,
// fsynced and closed, renamed over the file, then the folder synced. A new file gets
// kOwnFileMode, an existing one keeps its mode. A symbolic link or anything but a regular file
// at the name is refused and left as it is. IoError names the file and the cause; the
// temporary file is removed on failure.
void ReplaceFile(const QString& fileName, std::string_view bytes);
