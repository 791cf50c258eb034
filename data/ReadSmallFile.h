#pragma once

#include "data/RegularFile.h"

#include <QByteArray>
#include <QString>

// Far above any real users CSV (513 short lines) or start-up file (tarvik.ini, ctrls.txt).
inline constexpr qint64 kMaxUsersCsvBytes = 1 << 20;
inline constexpr qint64 kMaxStartFileBytes = 64 << 10;

// What a Windows editor puts in front of a text saved as UTF-8.
inline constexpr char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";

// The whole of a file the operator chose or keeps next to the program: a regular file of at
// most maxBytes. A FIFO, a device or a folder is refused without blocking, a bigger file
// without reading it; IoError names the file and the cause.
QByteArray ReadSmallFile(const QString& fileName, qint64 maxBytes, Links links);
