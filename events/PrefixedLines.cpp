/*
 * Passes lines on to another output with a prefix, left off where an event line already ends with
 * the record's name.
 */
#include "events/PrefixedLines.h"

#include <cstdio>

void TPrefixedLines::addEventLine(const std::string& line) {
    // A fetched event ends with the controller's name already.
    const std::string name = ", " + m_rec.Name.str();
    const bool named = line.size() >= name.size() &&
                       line.compare(line.size() - name.size(), name.size(), name) == 0;
    m_out.addEventLine(named ? line : m_prefix + line);
}

void TPrefixedLines::addSysLine(const std::string& line) {
    if (OnSysLine)
        OnSysLine(line);
    m_out.addSysLine(m_prefix + line);
}

std::string SerialPrefix(std::uint16_t serial) {
    // Serial 26 gives "001A: ", which with its end zero takes 7 of the 8 bytes.
    char text[8];
    std::snprintf(text, sizeof text, "%04X: ", static_cast<unsigned>(serial));
    return text;
}
