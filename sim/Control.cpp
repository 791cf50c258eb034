/*
 * Turns one line of text into a change of the simulated line or an answer about it, and feeds the
 * controllers with events at a set rate. Control::run cuts the comment, splits the rest into words
 * and branches on the first; bad input throws Error inside it, which becomes an error answer.
 * Arguments are parsed before controllers are looked up and changed, so a refused statement leaves
 * the line as it was. The event-rate statement sets the three rate fields that tick and nextTickMs
 * work from, so nowMs must come from the same clock in run and tick.
 */
#include "sim/Control.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace {

// Carries the message for a refused statement up to the catch in run. ParseCard catches it too, to
// give nullopt instead. Exceptions of other types pass through both.
struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Cuts at every byte up to and including the space, so tabs, "\r" and "\n" separate words as well.
// The words are views into text and stay valid only as long as its buffer does.
std::vector<std::string_view> Split(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ')
            ++i;
        const std::size_t start = i;
        while (i < text.size() && static_cast<unsigned char>(text[i]) > ' ')
            ++i;
        // After trailing blanks the second loop finds nothing, and without this test an empty last
        // word would be counted as an argument.
        if (i > start)
            words.push_back(text.substr(start, i - start));
    }
    return words;
}

// Accepts the text only when it consists of digits of the base from end to end. from_chars takes
// no sign for an unsigned value, no leading blank and no "0x", so callers strip the prefix
// themselves.
std::optional<std::uint64_t> Digits(std::string_view t, int base) {
    std::uint64_t v = 0;
    if (t.empty())
        return std::nullopt;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, base);
    // ec reports a value too large for 64 bits; the end check refuses trailing text, as in "12a",
    // where from_chars itself succeeds with 12.
    if (ec != std::errc{} || end != t.data() + t.size())
        return std::nullopt;
    return v;
}

// Decimal, or hexadecimal after "0x".
std::uint64_t Number(std::string_view t, std::uint64_t max, const char* what) {
    std::optional<std::uint64_t> v;
    // A bare "0x" is too short for this branch and fails as a decimal number. A leading zero alone
    // does not change the base: "010" is ten.
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X'))
        v = Digits(t.substr(2), 16);
    else
        v = Digits(t, 10);
    // Checking max here lets callers narrow the result with a plain cast without losing bits.
    if (!v || *v > max)
        throw Error("bad " + std::string(what) + " '" + std::string(t) + "'");
    return *v;
}

} // namespace

// Always reads hexadecimal, with or without "0x": "10" is serial 0x0010, unlike in Number, where
// it would be ten.
std::optional<std::uint16_t> ParseSerial(std::string_view t) {
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X'))
        t.remove_prefix(2);
    // Measured after the prefix is gone, so "0x00AB" passes and "000AB" does not. Four hex digits
    // at most also make the cast below lossless.
    if (t.size() > 4)
        return std::nullopt;
    const auto v = Digits(t, 16);
    if (!v)
        return std::nullopt;
    return static_cast<std::uint16_t>(*v);
}

// The facility before the colon is hexadecimal, the number after it decimal. "0C:12345" gives 0x0C
// << 24 | 0x3039 << 8 | 1, which is 0x0C303901.
std::optional<std::uint32_t> ParseCard(std::string_view t) {
    const std::size_t colon = t.find(':');
    if (colon == std::string_view::npos) {
        // Number reports failure by throwing, while this function promises nullopt, so the
        // exception ends here.
        try {
            return static_cast<std::uint32_t>(Number(t, 0xFFFFFFFFu, "card"));
        } catch (const Error&) {
            return std::nullopt;
        }
    }
    const auto facility = Digits(t.substr(0, colon), 16);
    const auto number = Digits(t.substr(colon + 1), 10);
    // One or two facility digits keep it within the top byte, and the limit on the number keeps it
    // from running into the facility bits. An empty part on either side of the colon is refused.
    if (colon == 0 || colon > 2 || !facility || !number || *number > 0xFFFF)
        return std::nullopt;
    return static_cast<std::uint32_t>(*facility << 24 | *number << 8 | 1u);
}

namespace {

// Four digits and the terminating zero fill the buffer exactly; a 16-bit value cannot need more.
std::string Hex4(std::uint16_t v) {
    char buf[5];
    std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(v));
    return buf;
}

// The words of one statement, the command being word 0. Neither word nor number checks its index,
// so a branch calls expect first and tests size before it touches an optional word.
class Statement {
public:
    Statement(std::vector<std::string_view> words) : m_words(std::move(words)) {}

    std::size_t size() const { return m_words.size(); }
    std::string_view word(std::size_t i) const { return m_words[i]; }
    // Both limits count the command itself: "ring SERIAL WRITE [READ]" is 3 to 4 words.
    void expect(std::size_t min, std::size_t max, const char* usage) const {
        if (m_words.size() < min || m_words.size() > max)
            throw Error(std::string("usage: ") + usage);
    }
    std::uint64_t number(std::size_t i, std::uint64_t max, const char* what) const {
        return Number(m_words[i], max, what);
    }

private:
    // Views into the text passed to run, not copies, so a Statement must not outlive that call.
    std::vector<std::string_view> m_words;
};

// Resolves the serial argument to the controllers a statement acts on. "*" on a line without
// controllers gives an empty list, and the statement then succeeds without doing anything; a
// single serial that is not on the line is an error.
std::vector<Controller*> Targets(Line& line, std::string_view serialText) {
    std::vector<Controller*> out;
    if (serialText == "*") {
        for (Controller& c : line.controllers())
            out.push_back(&c);
        return out;
    }
    const auto serial = ParseSerial(serialText);
    if (!serial)
        throw Error("bad serial '" + std::string(serialText) + "'");
    Controller* c = line.find(*serial);
    if (!c)
        throw Error("no controller " + Hex4(*serial));
    out.push_back(c);
    return out;
}

// A single character stands for itself, even a digit: "5" is the code 0x35, while "0x05" is the
// value 5. Longer text is a number, so "65" is the same code as "A".
char ParseCode(std::string_view t) {
    if (t.size() == 1)
        return t[0];
    return static_cast<char>(Number(t, 0xFF, "event code"));
}

} // namespace

// Runs one statement and reports every Error in the result instead of throwing it. A query passed
// in Setup mode is refused before it can act.
Control::Result Control::run(std::string_view text, const QDateTime& pcNow, std::int64_t nowMs,
                             Mode mode) {
    const std::size_t hash = text.find('#');
    // The cut is made before the split, so a "#" ends the statement even in the middle of a word.
    // Without one, find gives npos and substr keeps the whole text.
    const Statement s(Split(text.substr(0, hash)));
    // A blank or comment line is a success with no output, not even "ok".
    if (s.size() == 0)
        return {};
    const std::string_view cmd = s.word(0);
    Result r;
    // The answer unless a branch replaces it, so a statement that only changes state need not set
    // any output.
    r.output = "ok\n";
    try {
        // A new command that only asks or acts on the simulator itself has to be added here too,
        // or a configuration file could use it.
        const bool query = cmd == "dump" || cmd == "stats" || cmd == "help" || cmd == "quit" ||
                           cmd == "unplug" || cmd == "plug";
        if (query && mode == Mode::Setup)
            throw Error("'" + std::string(cmd) + "' is a query, not a setup statement");

        if (cmd == "controller") {
            s.expect(2, 2, "controller SERIAL");
            const auto serial = ParseSerial(s.word(1));
            if (!serial)
                throw Error("bad serial '" + std::string(s.word(1)) + "'");
            // Tested apart from add so that a duplicate gets its own message and a failing add can
            // be reported as a full line.
            if (m_line.find(*serial))
                throw Error("controller " + Hex4(*serial) + " is already on the line");
            if (!m_line.add(*serial))
                throw Error("the line holds 32 controllers at most");
        } else if (cmd == "bus") {
            s.expect(3, 3, "bus SERIAL N");
            const auto bus = static_cast<std::uint8_t>(s.number(2, 0xFF, "bus address"));
            for (Controller* c : Targets(m_line, s.word(1)))
                c->setBusAddress(bus);
        } else if (cmd == "card") {
            s.expect(4, 4, "card SERIAL POS FF:NNNNN|VALUE");
            // The upper limit is the last valid position, since setCard does not check the
            // position it is given.
            const auto pos = static_cast<int>(s.number(2, kCardPositions - 1, "position"));
            const auto card = ParseCard(s.word(3));
            if (!card)
                throw Error("bad card '" + std::string(s.word(3)) + "'");
            for (Controller* c : Targets(m_line, s.word(1)))
                c->setCard(pos, *card);
        } else if (cmd == "settings") {
            s.expect(7, 7, "settings SERIAL DUT DOT AT ICS OPTIONS");
            std::array<std::uint8_t, 5> v{};
            // Words 2 to 6 fill v[0] to v[4], in the order of the usage text. All five are parsed
            // before a controller is touched, so a bad last value does not leave half of the
            // settings changed.
            for (std::size_t i = 0; i < v.size(); ++i)
                v[i] = static_cast<std::uint8_t>(s.number(2 + i, 0xFF, "setting"));
            for (Controller* c : Targets(m_line, s.word(1)))
                c->setSettings(v);
        } else if (cmd == "ring") {
            s.expect(3, 4, "ring SERIAL WRITE [READ]");
            const auto w = static_cast<std::uint16_t>(s.number(2, kRingSize - 1, "ring index"));
            // Without READ both indexes are equal, which means an empty ring: nothing is waiting
            // to be read.
            const auto rd =
                s.size() > 3 ? static_cast<std::uint16_t>(s.number(3, kRingSize - 1, "ring index"))
                             : w;
            for (Controller* c : Targets(m_line, s.word(1)))
                c->setRing(w, rd);
        } else if (cmd == "events") {
            s.expect(3, 3, "events SERIAL COUNT");
            const auto n = static_cast<int>(s.number(2, 1000000, "count"));
            for (Controller* c : Targets(m_line, s.word(1)))
                generate(*c, n, pcNow);
        } else if (cmd == "event") {
            s.expect(3, 5, "event SERIAL CODE [FF:NNNNN] [YYYY-MM-DDThh:mm:ss]");
            const char code = ParseCode(s.word(2));
            // Stays 0 when no card is given, and the event then carries facility 0 and number 0.
            std::uint32_t card = 0;
            if (s.size() > 3) {
                const auto parsed = ParseCard(s.word(3));
                if (!parsed)
                    throw Error("bad card '" + std::string(s.word(3)) + "'");
                card = *parsed;
            }
            // Left invalid when no time is given; the loop below takes that as the sign to use
            // each controller's own clock, which can differ from one controller to the next under
            // "*".
            QDateTime at;
            if (s.size() > 4) {
                at = QDateTime::fromString(QString::fromLatin1(s.word(4)), Qt::ISODate);
                if (!at.isValid())
                    throw Error("bad time '" + std::string(s.word(4)) + "'");
            }
            // The casts take the card value apart: 0x0C303901 >> 24 is facility 0x0C, and >> 8
            // gives 0x0C3039, of which the 16-bit cast keeps 0x3039, number 12345. The flags byte
            // is not part of an event.
            for (Controller* c : Targets(m_line, s.word(1)))
                c->appendEvent(PackEvent(at.isValid() ? at : c->clockNow(pcNow), code,
                                         static_cast<std::uint8_t>(card >> 24),
                                         static_cast<std::uint16_t>(card >> 8)));
        } else if (cmd == "event-rate") {
            s.expect(2, 2, "event-rate PER_SECOND");
            const double rate = std::strtod(std::string(s.word(1)).c_str(), nullptr);
            // Written as a negated range so that NaN, which fails every comparison, is refused as
            // well. A rate of 0 is accepted and stops the generation.
            if (!(rate >= 0 && rate <= 100000))
                throw Error("bad rate '" + std::string(s.word(1)) + "'");
            m_rate = rate;
            // Start and count have to be reset together with the rate. tick compares the count
            // with the steps due since the start, so a count kept from a faster rate would hold
            // back events until the slower one caught up.
            m_rateStartMs = nowMs;
            m_rateCount = 0;
        } else if (cmd == "silence-frames") {
            s.expect(2, 2, "silence-frames N");
            m_line.faults().silenceFrames(static_cast<int>(s.number(1, 1000000, "count")));
        } else if (cmd == "silence-ms") {
            s.expect(2, 2, "silence-ms N");
            // Stored as a point in time, not a duration, so it has to be measured on the clock
            // that nowMs comes from.
            m_line.faults().silenceUntil(
                nowMs + static_cast<std::int64_t>(s.number(1, 86400000, "duration")));
        } else if (cmd == "mute") {
            s.expect(2, 3, "mute SERIAL [AFTER]");
            // 0 mutes the controller at once, without further answers.
            const auto after = s.size() > 2 ? static_cast<int>(s.number(2, 1000000, "count")) : 0;
            for (Controller* c : Targets(m_line, s.word(1)))
                m_line.faults().mute(c->serial(), after);
        } else if (cmd == "unmute") {
            s.expect(2, 2, "unmute SERIAL");
            for (Controller* c : Targets(m_line, s.word(1)))
                m_line.faults().unmute(c->serial());
        } else if (cmd == "lose-ack") {
            s.expect(2, 2, "lose-ack N");
            m_line.faults().loseAck(static_cast<int>(s.number(1, 1000000, "count")));
        } else if (cmd == "no-answer") {
            s.expect(2, 2, "no-answer N");
            m_line.faults().noAnswer(static_cast<int>(s.number(1, 1000000, "count")));
        } else if (cmd == "bad-checksum") {
            s.expect(2, 2, "bad-checksum N");
            m_line.faults().badChecksum(static_cast<int>(s.number(1, 1000000, "count")));
        } else if (cmd == "short-reply") {
            s.expect(2, 2, "short-reply N");
            m_line.faults().shortReply(static_cast<int>(s.number(1, 1000000, "count")));
        } else if (cmd == "noise") {
            s.expect(2, 3, "noise BYTES [ANSWERS]");
            m_line.faults().noise(static_cast<int>(s.number(1, 1000, "byte count")),
                                  s.size() > 2 ? static_cast<int>(s.number(2, 1000000, "count"))
                                               : 1);
        } else if (cmd == "clear-faults") {
            s.expect(1, 1, "clear-faults");
            // Assigning a fresh object drops all faults together, including any counts still
            // running.
            m_line.faults() = Faults{};
        } else if (cmd == "dump") {
            s.expect(2, 2, "dump SERIAL");
            // Drops the "ok" set above, as the dump is its own answer and ends with "end".
            r.output.clear();
            for (Controller* c : Targets(m_line, s.word(1)))
                r.output += DumpText(*c);
        } else if (cmd == "stats") {
            s.expect(1, 1, "stats");
            const LineStats st = m_line.stats();
            r.output = "stats frames=" + std::to_string(st.frames) +
                       " answered=" + std::to_string(st.answered) +
                       " unaddressed=" + std::to_string(st.unaddressed) +
                       " silenced=" + std::to_string(st.silenced) +
                       " early=" + std::to_string(st.early) +
                       " bad=" + std::to_string(m_line.badFrames()) + "\n";
        } else if (cmd == "help") {
            r.output = ControlHelp() + "end\n";
        } else if (cmd == "quit") {
            r.quit = true;
        } else if (cmd == "unplug" || cmd == "plug") {
            s.expect(1, 1, cmd == "plug" ? "plug" : "unplug");
            // Only the wish is recorded in the result; closing or opening the pty is left to the
            // caller, and the controllers keep their state.
            r.port = cmd == "plug" ? Result::Port::Plug : Result::Port::Unplug;
        } else {
            throw Error("unknown command '" + std::string(cmd) + "'");
        }
    } catch (const Error& e) {
        // Replaces whatever the branch had put into output, so a failed statement never answers
        // "ok" as well.
        r.ok = false;
        r.output = "error: " + std::string(e.what()) + "\n";
        // Readers of a multi-line answer wait for its last line.
        if (cmd == "dump")
            r.output += "end\n";
    }
    return r;
}

// The clock is read once, so all n events bear the same time. The generator is shared by the
// controllers, so the order in which they are served affects what each one gets.
void Control::generate(Controller& c, int n, const QDateTime& pcNow) {
    const QDateTime at = c.clockNow(pcNow);
    for (int i = 0; i < n; ++i) {
        const GeneratedEvent e = m_gen.next(c);
        c.appendEvent(PackEvent(at, e.code, e.facility, e.number));
    }
}

// Works out the total number of steps due since the rate was set and generates the difference to
// those already done, so calls at irregular times do not add up rounding errors. At 2.5 per
// second, 1000 ms after the start gives floor(2.5) = 2 steps, and 1200 ms gives the third.
void Control::tick(const QDateTime& pcNow, std::int64_t nowMs) {
    if (m_rate <= 0)
        return;
    const auto due = static_cast<std::int64_t>(
        std::floor(static_cast<double>(nowMs - m_rateStartMs) * m_rate / 1000.0));
    if (due <= m_rateCount)
        return;
    // After a long stall more than a ring's worth would only overrun it.
    const auto n = static_cast<int>(std::min<std::int64_t>(due - m_rateCount, kRingSize));
    // Set to the full number due even when n was cut to the ring size: the steps left out are
    // dropped, not made up on later calls.
    m_rateCount = due;
    for (Controller& c : m_line.controllers())
        generate(c, n, pcNow);
}

// Gives the time of step m_rateCount + 1, rounded up because tick rounds down. At 3 per second the
// first step is due after 333.3 ms; waking at 333 would find floor(0.999) = 0 steps, so 334 is
// returned.
std::optional<std::int64_t> Control::nextTickMs() const {
    if (m_rate <= 0)
        return std::nullopt;
    return m_rateStartMs + static_cast<std::int64_t>(
                               std::ceil(static_cast<double>(m_rateCount + 1) * 1000.0 / m_rate));
}

// Builds the text from the public getters only and changes nothing, so a dump does not disturb the
// read index as a log request over the line would. "in" is the write index and "out" the read
// index.
std::string DumpText(const Controller& c) {
    const auto st = c.settings();
    char line[256];
    std::snprintf(line, sizeof line,
                  "controller %04X bus=%u dut=%u dot=%u at=%u ics=%u options=0x%02X in=%u out=%u "
                  "lost=%d reloads=%d",
                  static_cast<unsigned>(c.serial()), static_cast<unsigned>(c.busAddress()),
                  static_cast<unsigned>(st[0]), static_cast<unsigned>(st[1]),
                  static_cast<unsigned>(st[2]), static_cast<unsigned>(st[3]),
                  static_cast<unsigned>(st[4]), static_cast<unsigned>(c.writeIndex()),
                  static_cast<unsigned>(c.readIndex()), c.lostEvents(), c.reloads());
    std::string out = line;
    if (const auto& k = c.clockSetting()) {
        // The fields as set, valid or not.
        std::snprintf(line, sizeof line, " clock=%04d-%02d-%02dT%02d:%02d:%02d weekday=%d", k->year,
                      k->month, k->day, k->hour, k->minute, k->second, k->weekday);
        out += line;
    } else {
        out += " clock=unset";
    }
    out += "\n";
    for (int p = 0; p < kCardPositions; ++p) {
        // A position whose value is 0 counts as empty and is left out, so a reader has to take
        // missing positions as 0.
        if (const std::uint32_t card = c.card(p)) {
            std::snprintf(line, sizeof line, "card %d 0x%08X\n", p, static_cast<unsigned>(card));
            out += line;
        }
    }
    return out + "end\n";
}

// Holds the text alone; run appends the "end" line when it answers the help query. The list is
// kept by hand, so a new branch in run needs its line here.
std::string ControlHelp() {
    return "Setup statements (configuration file, command line, stdin):\n"
           "  controller SERIAL              put a controller on the line (serial in hex)\n"
           "  bus SERIAL N                   give it bus address N now (0 = none)\n"
           "  card SERIAL POS CARD           CARD is FF:NNNNN (flags 01) or a value, 0x0C303903\n"
           "  settings SERIAL DUT DOT AT ICS OPTIONS\n"
           "                                 door settings: unlock, open and alarm times,\n"
           "                                 inverted card state, option bits\n"
           "  ring SERIAL WRITE [READ]       ring indexes (READ defaults to WRITE)\n"
           "  events SERIAL COUNT            append COUNT generated events now\n"
           "  event SERIAL CODE [FF:NNNNN] [YYYY-MM-DDThh:mm:ss]\n"
           "                                 append one event (CODE a character or 0xNN)\n"
           "  event-rate R                   generate R events per second per controller\n"
           "  silence-frames N               no answer to the next N frames for a controller\n"
           "  silence-ms N                   no answer for the next N ms\n"
           "  mute SERIAL [AFTER]            it answers AFTER (0) more frames, then none\n"
           "  unmute SERIAL                  it answers again\n"
           "  lose-ack N                     the next N answers lose their acknowledge; a reply\n"
           "                                 still follows\n"
           "  no-answer N                    the next N frames are acted on but not answered\n"
           "  bad-checksum N                 wrong checksum in the next N replies\n"
           "  short-reply N                  13 bytes in the next N replies\n"
           "  noise BYTES [ANSWERS]          BYTES noise bytes before the next ANSWERS (1) acks\n"
           "  clear-faults                   end every fault\n"
           "  SERIAL may be * for every controller. '#' starts a comment.\n"
           "Queries (stdin only):\n"
           "  dump SERIAL                    state of one controller, ending with 'end'\n"
           "  stats                          frame counts on one line\n"
           "  help                           this text, ending with 'end'\n"
           "  unplug                         close the device, as an adapter pulled out\n"
           "  plug                           open a new device; answers 'ok PATH'\n"
           "  quit                           stop the simulator\n"
           "Every statement answers 'ok' or 'error: ...'.\n";
}
