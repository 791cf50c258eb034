#pragma once

#include <QString>

#include <cstdio>

// The levels journald reads from a "<n>" at the start of a line (sd-daemon.h's).
enum class Priority { Err = 3, Warning = 4, Notice = 5, Info = 6 };

// True when the stream is the journal systemd gave the service: JOURNAL_STREAM names the device
// and inode of that stream, which a terminal or a pipe of the service's own children are not.
bool IsJournal(std::FILE* stream);

// The lines of a text with the level in front, as journald takes them apart. A text of several
// lines gets it on each, or the later ones would be logged at the default level.
QByteArray JournalLines(Priority priority, const QString& text);

// One message on the stream, flushed: on the journal with its level, else as it is (a terminal
// or a pipe reads no levels).
void Tell(std::FILE* stream, Priority priority, const QString& text);
