#pragma once

#include "data/SystemRec.h"
#include "events/LogDrain.h"

#include <functional>
#include <string>

// The lines of one of several controllers on a line, passed on to a shared output. System
// messages, and event-list lines that do not already end with the controller's name, carry
// the prefix (the serial number of a controller other than the selected one).
class TPrefixedLines final : public IDrainOutput {
public:
    TPrefixedLines(IDrainOutput& out, const TSystemRec& rec) : m_out(out), m_rec(rec) {}

    void SetPrefix(std::string prefix) { m_prefix = std::move(prefix); }
    void addEventLine(const std::string& line) override;
    void addSysLine(const std::string& line) override;
    // Sees every system message as the controller gave it, before the prefix.
    std::function<void(const std::string&)> OnSysLine;

private:
    IDrainOutput& m_out;
    const TSystemRec& m_rec;
    std::string m_prefix;
};

// "00AB: ", the prefix of a controller's lines.
std::string SerialPrefix(std::uint16_t serial);
