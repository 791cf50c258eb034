#include "events/LogLine.h"

#include "data/Ansi.h"
#include "events/EventDecode.h"
#include "events/PcMessages.h"

#include <QStringDecoder>

#include <utility>
#include <vector>

namespace {

constexpr const char* kKindNames[] = {"granted", "denied", "alarm", "door", "rex", "enroll",
                                      "delete",  "unit",   "other", "pc",   "text"};
static_assert(std::size(kKindNames) == std::size(kAllKinds));

// The event codes of each kind; codes of no kind are "Other log function".
constexpr std::pair<std::string_view, EventKind> kCodesOfKind[] = {
    {"PQTUVW", EventKind::Granted}, {"RS", EventKind::Denied},  {"`ae", EventKind::Alarm},
    {"bc", EventKind::Door},        {"d", EventKind::Rex},      {"uwx", EventKind::Enroll},
    {"vyz", EventKind::Delete},     {"pqrst", EventKind::Unit},
};

EventKind KindOfCode(char code) {
    for (const auto& [codes, kind] : kCodesOfKind)
        if (codes.find(code) != std::string_view::npos)
            return kind;
    return EventKind::Other;
}

struct EventView {
    char code;
    std::string_view before;
    bool card;
    std::string_view after;
};

// The event table as views, measured once: every log line is matched against it.
const std::vector<EventView>& Events() {
    static const std::vector<EventView> views = [] {
        std::vector<EventView> v;
        for (const EventText& e : EventTexts())
            v.push_back({e.code, e.before, e.card, e.after});
        return v;
    }();
    return views;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The stamp "yyyy?mm?dd hh:nn:ss" with `dateSep` for "?"; the time separator is the PC's and
// may be any non-digit. Returns yyyymmddhhnnss.
std::optional<std::int64_t> Stamp(std::string_view line, char dateSep) {
    if (line.size() < 19 || line[4] != dateSep || line[7] != dateSep || line[10] != ' ' ||
        IsDigit(line[13]) || IsDigit(line[16]))
        return std::nullopt;
    std::int64_t when = 0;
    for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u, 11u, 12u, 14u, 15u, 17u, 18u}) {
        if (!IsDigit(line[i]))
            return std::nullopt;
        when = when * 10 + (line[i] - '0');
    }
    return when;
}

bool IsCardText(std::string_view s) {
    auto hex = [](char c) { return IsDigit(c) || (c >= 'A' && c <= 'F'); };
    return s.size() == 8 && hex(s[0]) && hex(s[1]) && s[2] == ':' && IsDigit(s[3]) &&
           IsDigit(s[4]) && IsDigit(s[5]) && IsDigit(s[6]) && IsDigit(s[7]);
}

// After the card text comes [", " holder] [after] ", " controller name. The controller name is
// the part after the last ", ", so a holder's name may hold ", " itself.
void CardPart(std::string_view before, std::string_view rest, LogLine& out) {
    out.card = rest.substr(0, 8);
    if (!IsCardText(out.card)) {
        out.card = {};
        return;
    }
    std::string_view mid = rest.substr(8);
    const std::size_t last = mid.rfind(", ");
    if (last != std::string_view::npos)
        mid = mid.substr(0, last);
    // "-Stand alone enroll card :" and "... delete card :" come with and without a text after.
    std::string_view after;
    for (const EventView& e : Events())
        if (e.before == before && mid.ends_with(e.after) && e.after.size() > after.size()) {
            after = e.after;
            out.code = e.code;
        }
    mid.remove_suffix(after.size());
    if (mid.starts_with(", "))
        out.holder = mid.substr(2);
}

void EventPart(std::string_view rest, LogLine& out) {
    out.kind = EventKind::Other;
    for (const EventView& e : Events()) {
        if (!rest.starts_with(e.before))
            continue;
        out.kind = KindOfCode(e.code);
        out.code = e.code;
        if (e.card)
            CardPart(e.before, rest.substr(e.before.size()), out);
        return;
    }
}

// "Program card #<card> on ctrl ..." and "Read user <name> FAILED" name a card or a holder.
void PcPart(std::string_view message, LogLine& out) {
    // The engine queues them with a space after the kind character.
    const auto after = [&message](std::string_view text) {
        return message.size() > text.size() && message[0] == ' ' &&
               message.substr(1, text.size()) == text;
    };
    const std::size_t programmed = kProgramCardText.size() + 1;
    const std::size_t read = kReadUserText.size() + 1;
    const std::string_view kFailed = kReadFailedText;
    if (after(kProgramCardText) && IsCardText(message.substr(programmed, 8)))
        out.card = message.substr(programmed, 8);
    else if (after(kReadUserText) && message.ends_with(kFailed) &&
             message.size() >= read + kFailed.size())
        out.holder = message.substr(read, message.size() - read - kFailed.size());
}

} // namespace

const char* KindName(EventKind kind) {
    return kKindNames[static_cast<std::size_t>(kind)];
}

std::optional<EventKind> KindFromName(QString name) {
    name = name.trimmed().toLower();
    for (EventKind k : kAllKinds)
        if (name == QLatin1String(KindName(k)))
            return k;
    return std::nullopt;
}

namespace {

// The stamp of an event line ("/") or of a PC message (".").
bool ReadStamp(std::string_view line, LogLine& out) {
    if (line.size() < 20)
        return false;
    if (const auto when = Stamp(line, '/'); when && (line[19] == '-' || line[19] == ' ')) {
        out.when = *when;
        out.kind = EventKind::Other;
    } else if (const auto stamp = Stamp(line, '.'); stamp && line[19] == ' ') {
        out.when = *stamp;
        out.kind = EventKind::Pc;
    } else {
        return false;
    }
    out.timed = true;
    return true;
}

} // namespace

LogLine ParseLogLine(std::string_view line) {
    LogLine out;
    if (!ReadStamp(line, out))
        return out;
    if (out.kind == EventKind::Pc)
        PcPart(line.substr(20), out);
    else
        EventPart(line.substr(19), out);
    return out;
}

std::optional<std::int64_t> LogLineStamp(std::string_view line) {
    LogLine out;
    return ReadStamp(line, out) ? std::optional<std::int64_t>(out.when) : std::nullopt;
}

bool IsAsciiLine(std::string_view line) {
    unsigned char any = 0;
    for (const char c : line)
        any |= static_cast<unsigned char>(c);
    return any < 0x80;
}

QString LogLineText(std::string_view line) {
    if (!IsAsciiLine(line)) {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = utf8(QByteArrayView(line.data(), static_cast<qsizetype>(line.size())));
        if (!utf8.hasError())
            return text;
    }
    return FromAnsi(line);
}
