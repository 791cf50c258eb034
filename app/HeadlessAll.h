#pragma once

#include "app/CommandLine.h"

// The headless logger for every controller of ctrls.txt on the one line: each has its own
// record, bus index (its line), tasks and log folder. System messages of controllers other
// than the selected one carry the serial number in front, as do their event list lines that
// do not end with the controller's name.
int RunHeadlessAll(const CommandLine& cl);
