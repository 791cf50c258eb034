#pragma once

#include <string>

// Commands, frames, replies and queue texts: length-counted strings of 8-bit characters.
using ByteString = std::string;
