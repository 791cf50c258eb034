#pragma once

#include <string>

// A control character as a Windows-1252 byte: C0 (0x00-0x1F), DEL (0x7F), and the five bytes
// the code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D), which read as C1 controls.
// The other bytes 0x80-0x9F are printable there (the euro sign, quotes, dashes) and are not.
bool IsControlByte(unsigned char b);

// The text with every control byte turned into a space, so it cannot break a line or reach a
// terminal raw.
std::string ControlsToSpaces(std::string text);
