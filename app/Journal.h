#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

// The levels journald reads from a "<n>" at the start of a line (sd-daemon.h's).
enum class Priority { Err = 3, Warning = 4, Notice = 5, Info = 6 };

// True when the stream is the journal systemd gave the service: JOURNAL_STREAM names the device
// and inode of that stream, which a terminal or a pipe of the service's own children are not.
bool IsJournal(std::FILE* stream);

// The lines of a text with the level in front, as journald takes them apart. A text of several
// lines gets it on each, or the later ones would be logged at the default level.
QByteArray JournalLines(Priority priority, const QString& text);

// One entry of the journal as its fields ("MESSAGE=...", "PRIORITY=4"...): the controller a
// message is about as TARVIK_CONTROLLER=00AB, which journalctl filters on.
std::vector<QByteArray> JournalFields(Priority priority, const QString& text,
                                      std::optional<std::uint16_t> controller);

// One message on the stream, flushed. On the journal it is an entry with its level and the
// controller it is about (none: the program or the line itself); without the journal's own
// socket it is a line with its level in front. Elsewhere the text as it is (a terminal or a
// pipe reads no levels).
void Tell(std::FILE* stream, Priority priority, const QString& text,
          std::optional<std::uint16_t> controller = std::nullopt);
