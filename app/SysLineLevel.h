#pragma once

#include "app/Journal.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <set>

// The controller a message names with its serial in front ("00AB: ..."), if any.
std::optional<std::uint16_t> PrefixController(const QString& text);

// What a system message tells the journal: its level, and the controller it is about.
struct SysLineLevel {
    Priority priority = Priority::Info;
    std::optional<std::uint16_t> controller; // none: the serial line itself
};

// The levels of the line's system messages as printed ("[SSSS: ]dd.mm.yyyy hh:mm:ss text"):
// a port that cannot be opened or is lost, and a controller not found or gone silent, are
// warnings; the port open again, a controller found again after that and the log written again
// are notices; the rest is information. A line without a serial in front is the selected
// controller's.
class TSysLineLevels {
public:
    explicit TSysLineLevels(std::optional<std::uint16_t> selected) : m_selected(selected) {}
    SysLineLevel Of(const QString& line);

private:
    std::optional<std::uint16_t> m_selected;
    std::set<std::uint16_t> m_lost; // not found or gone silent, until found again
};
