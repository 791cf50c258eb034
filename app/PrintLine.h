#pragma once

#include "data/Ansi.h"
#include "events/LogDrain.h"

#include <QString>

#include <cstdio>

// One line on the stream, flushed at once so that a reader sees it as it is added.
void PrintLine(std::FILE* stream, const QString& text);

// Drained lines on standard output.
class TPrintedLines final : public IDrainOutput {
public:
    void addEventLine(const std::string& line) override { PrintLine(stdout, FromAnsi(line)); }
    void addSysLine(const std::string& line) override { PrintLine(stdout, FromAnsi(line)); }
};
