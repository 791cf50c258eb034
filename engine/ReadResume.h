#pragma once

#include <cstdint>

// The controller moves its read index when an entry is fetched, so an entry whose fetch was
// cut short by a crash or a lost reply is counted as read but was never logged. The first
// pointer reply after a stored record is loaded may therefore be ahead of what the log holds.
//
// Returns where to go on reading: the stored index when the controller's read index is at most
// kResumeWindow entries ahead of it and the entries in between are still in the ring (not yet
// overwritten by new events); otherwise the controller's read index.
inline constexpr int kResumeWindow = 256; // well over a second of events at the full line rate

std::uint16_t ResumeReadIndex(std::uint16_t stored, std::uint16_t ctrlIn, std::uint16_t ctrlOut);
