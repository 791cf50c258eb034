#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <string_view>

inline constexpr int kMaxCtrlLines = 32;
inline const char* const kTooManyCtrlsText = "Only 32 Controllers allowed";

// The controller list file: one hexadecimal serial number per line.
struct CtrlList {
    bool tooMany = false;                    // more than 32 lines, blank lines included
    QStringList entries;                     // the non-blank lines, untrimmed, in file order
    std::array<std::uint16_t, 32> serials{}; // entry p's serial at p
};

// A UTF-8 byte order mark in front is skipped. Lines end in CR LF, LF or CR; a line of nothing but
// spaces and control characters is blank and skipped. A serial is the low 16 bits of the line read
// as integer text with "$" in front; a line that does not read so gives 0.
CtrlList ParseCtrlList(std::string_view text);

// Reads the file (a regular file of at most 64 KiB, links followed) through ParseCtrlList;
// raises IoError when it cannot be read.
CtrlList ReadCtrlList(const QString& fileName);
