#pragma once

#include "app/CommandLine.h"
#include "data/CtrlList.h"

// Reads ctrls.txt for a run without windows, where nobody can fix it: a list that cannot be
// read, is empty, too long or shorter than --select is printed on stderr. Returns 0 with the
// list in `list`, else the program's exit code (1, or 2 for --select beyond the list).
int ReadHeadlessList(const CommandLine& cl, CtrlList& list);
