#pragma once

#include "events/LogLine.h"

#include <QString>

// A kind in the words of a door administrator: the start of an alarm (a door forced or left
// open) and its end (reset, restored) told apart.
QString KindLabel(EventKind kind);
