#pragma once

#include "app/CommandLine.h"

// The engine and the drain without windows: every line that the window would add to its
// event list or system message pane goes to stdout as it is added; errors go to stderr.
// With --all every controller of ctrls.txt is served on the one line, each with its own
// record, tasks and log folder; lines of controllers other than the selected one carry the
// serial number in front. Runs the event loop until SIGINT or SIGTERM, then saves as closing
// the window does.
int RunHeadless(const CommandLine& cl);
