#pragma once

#include "app/SysLineLevel.h"
#include "data/Ansi.h"
#include "events/LogDrain.h"

#include <QString>

#include <cstdio>
#include <string_view>

// True when the stream is a terminal (an operator reads it there), not a pipe, a file or nothing.
bool IsTerminal(std::FILE* stream);

// One line on the stream, flushed at once so that a reader sees it as it is added.
void PrintLine(std::FILE* stream, const QString& text);

// Bytes that carry their own line ends (CR LF in a CSV), as they are on every platform.
void WriteBytes(std::FILE* stream, std::string_view bytes);

// Drained lines on standard output. On the service's journal the system messages carry their
// level and their controller (selected: the one whose lines have no serial in front), and the
// event lines, with cards and holders, are left to the day logs (0640) unless eventsToJournal:
// the journal is read by more people than the site folder.
class TPrintedLines final : public IDrainOutput {
public:
    explicit TPrintedLines(bool eventsToJournal = false,
                           std::optional<std::uint16_t> selected = std::nullopt);
    void addEventLine(const std::string& line) override;
    void addSysLine(const std::string& line) override;

private:
    bool m_events;
    TSysLineLevels m_levels;
};
