#pragma once

#include <QStringList>

// True for "tarvik history ...".
bool IsHistoryCommand(const QStringList& args);

// Searches the daily logs and prints the matching lines (or CSV) on stdout. The arguments are
// the whole command line, program name first. Exit code 0 with matches, 1 without, 2 for a bad
// option, 3 when a log file cannot be read.
int RunHistoryCommand(const QStringList& args);
