#pragma once

#include "sim/EventGen.h"
#include "sim/Line.h"

#include <QDateTime>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The statements that set the line up and steer it while it runs. A configuration file, the
// command-line options and the control lines on stdin all speak this one language.
class Control {
public:
    // Setup takes statements only; Interactive also takes the queries (dump, stats, help, quit).
    enum class Mode { Setup, Interactive };

    struct Result {
        std::string output; // lines for stdout, each ending in "\n"; empty for a blank line
        bool ok = true;
        bool quit = false;
        // The pty to close or to open anew; the line itself lives on.
        enum class Port { Keep, Unplug, Plug } port = Port::Keep;
    };

    Control(Line& line, std::uint64_t seed) : m_line(line), m_gen(seed) {}

    Result run(std::string_view text, const QDateTime& pcNow, std::int64_t nowMs,
               Mode mode = Mode::Interactive);

    // Appends the events that the rate makes due by nowMs.
    void tick(const QDateTime& pcNow, std::int64_t nowMs);
    // When the next rate event falls due; nothing without a rate.
    std::optional<std::int64_t> nextTickMs() const;

    // Appends n generated events to c, stamped with its clock.
    void generate(Controller& c, int n, const QDateTime& pcNow);

private:
    Line& m_line;
    EventGen m_gen;
    double m_rate = 0;
    std::int64_t m_rateStartMs = 0;
    std::int64_t m_rateCount = 0; // rate steps already generated since m_rateStartMs
};

// A serial in hex, up to four digits, "0x" allowed.
std::optional<std::uint16_t> ParseSerial(std::string_view t);
// "FF:NNNNN" (a valid card, flags 01) or a whole card value.
std::optional<std::uint32_t> ParseCard(std::string_view t);
// The statements and queries with one line of help each.
std::string ControlHelp();
// One controller's state as the dump query prints it, ending with "end".
std::string DumpText(const Controller& c);
