#pragma once

#include "app/CommandLine.h"

// The engine and the drain without windows: every line that the window would add to its
// event list or system message pane goes to stdout as it is added; errors go to stderr.
// Runs the event loop until SIGINT or SIGTERM, then saves as closing the window does.
int RunHeadless(const CommandLine& cl);
