#pragma once

#include <QString>

#include <string_view>

// Replaces the file with bytes in one step (see disk::Replace): a new file is the program's
// own, an existing one keeps its permissions; a link or anything but a regular file at the name
// is refused and left as it is. IoError names the file and the cause.
void ReplaceFile(const QString& fileName, std::string_view bytes);
