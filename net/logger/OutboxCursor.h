#pragma once

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

// How far the broker has taken a controller's log files: for each day file still watched, the
// bytes acknowledged. Days before the first are done; days after the last have not begun.
using OutboxCursor = std::map<int, std::int64_t>; // yyyymmdd -> offset

// Logs/<serial>/mqtt.cursor under the working folder.
QString OutboxCursorFileName(const QString& workDir, std::uint16_t serial);

// The cursor file holds one "yyyymmdd offset" line per day, in date order.
std::string OutboxCursorText(const OutboxCursor& cursor);

// Nothing when there is no file. Raises IoError naming the file when it cannot be read or is no
// cursor (the line and what is wrong with it).
std::optional<OutboxCursor> ReadOutboxCursor(const QString& fileName);

// Safely replaces the file (0640, never through a link, nor into a linked log folder); makes
// the log folder when it is missing. Raises IoError naming the file.
void WriteOutboxCursor(const QString& fileName, const OutboxCursor& cursor);
