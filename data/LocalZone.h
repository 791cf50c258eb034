#pragma once

#include <ctime>

// The UTC offset in seconds of the PC's zone at a local wall time (tm_isdst ignored).
long UtcOffsetAt(const std::tm& wall);
