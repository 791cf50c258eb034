/*
 * Turns one logged line into a JSON object and decides whether its event is old news. EventJson
 * parses the line and hands each field that is present to JsonObject, which builds the text in the
 * order of the calls. Log text that may hold other bytes than ASCII goes through Utf8 first,
 * because JsonObject escapes but does not convert. Stamps are numbers of the form yyyymmddhhnnss
 * in local time: IsoTime adds the UTC offset for the reader, while IsBacklog compares them with
 * the present.
 */
#include "net/site/EventJson.h"

#include "data/LocalZone.h"
#include "data/WorkFiles.h"
#include "events/EventDecode.h"
#include "events/LogLine.h"

#include <QTimeZone>

#include <cstdio>
#include <ctime>

namespace {

// The side of the door of an access event, by its event code.
const char* DoorOf(char code) {
    // A string_view leaves out the literal's closing zero, so a code of 0 matches neither side.
    if (std::string_view("PRTV").find(code) != std::string_view::npos)
        return "entry";
    if (std::string_view("QSUW").find(code) != std::string_view::npos)
        return "exit";
    return nullptr;
}

// "yyyy-mm-ddThh:nn:ss+hh:mm" of a yyyymmddhhnnss stamp; empty for an impossible date or time.
std::string IsoTime(std::int64_t when) {
    const auto part = [when](std::int64_t divisor, int modulo) {
        // Dividing drops the digits to the right, the modulo those to the left: for
        // 20261215093000, part(100000000, 100) is 202612 % 100 = 12, the month.
        return static_cast<int>(when / divisor % modulo);
    };
    std::tm wall{};
    wall.tm_year = static_cast<int>(when / 10000000000) - 1900;
    wall.tm_mon = part(100000000, 100) - 1;
    wall.tm_mday = part(1000000, 100);
    wall.tm_hour = part(10000, 100);
    wall.tm_min = part(100, 100);
    wall.tm_sec = part(1, 100);
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int year = wall.tm_year + 1900;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month is checked first because it indexes kDays. February stands there with 29 days and
    // loses one outside leap years, so 20260229 gives an empty text and 20280229 passes.
    if (wall.tm_mon < 0 || wall.tm_mon > 11 || wall.tm_mday < 1 ||
        wall.tm_mday > kDays[wall.tm_mon] - (wall.tm_mon == 1 && !leap) || wall.tm_hour > 23 ||
        wall.tm_min > 59 || wall.tm_sec > 59)
        return {};
    // The sign is written apart from the digits: an offset of -30 minutes has 0 hours and would
    // lose its minus otherwise. -210 becomes -03:30.
    const int offset = static_cast<int>(UtcOffsetAt(wall) / 60);
    const int minutes = offset < 0 ? -offset : offset;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", year,
                  wall.tm_mon + 1, wall.tm_mday, wall.tm_hour, wall.tm_min, wall.tm_sec,
                  offset < 0 ? '-' : '+', minutes / 60 % 100, minutes % 60);
    return text;
}

// Log text as UTF-8: ASCII as it is, the rest as LogLineText reads it.
QByteArray Utf8(std::string_view bytes) {
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return LogLineText(bytes).toUtf8();
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Writes a flat JSON object straight into one byte array. Keys are not checked for duplicates,
// values must already be UTF-8, and done comes once, after the last field.
class JsonObject {
public:
    void add(const char* key, std::string_view utf8) {
        m_json += m_json.isEmpty() ? '{' : ',';
        quote(key);
        m_json += ':';
        quote(utf8);
    }
    // Writes no opening brace, so an add must come before it; EventJson adds serial, controller,
    // kind and line in any case. The key goes in unescaped and must be a plain name.
    void flag(const char* key) {
        m_json += m_json.size() > 1 ? "," : "";
        m_json += '"';
        m_json += key;
        m_json += "\":true";
    }
    QByteArray done() { return m_json += '}'; }

private:
    void quote(std::string_view text) {
        m_json += '"';
        for (char c : text) {
            if (c == '"' || c == '\\') {
                m_json += '\\';
                m_json += c;
            } else if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                m_json += escaped;
            } else {
                m_json += c;
            }
        }
        m_json += '"';
    }

    QByteArray m_json;
};

// Borrows the bytes. A temporary given to it lives until the end of the full expression, long
// enough for JsonObject::add to copy the text.
std::string_view View(const QByteArray& bytes) {
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

// Seconds of a yyyymmddhhnnss wall time counted from a fixed day, zone and summer time left out.
std::int64_t WallSeconds(std::int64_t when) {
    const std::int64_t date = when / 1000000;
    std::int64_t y = date / 10000;
    const std::int64_t m = date / 100 % 100, d = date % 100;
    // Days from the civil date (March-based year, so that February ends it).
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // Day of a year that starts in March: 1 March gives 0, 28 February (153 * 11 + 2) / 5 + 27 =
    // 364, and a leap day 365, after which the next year begins.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const std::int64_t t = when % 1000000;
    return days * 86400 + t / 10000 * 3600 + t / 100 % 100 * 60 + t % 100;
}

} // namespace

bool IsBacklog(std::int64_t when, const QDateTime& now) {
    const std::int64_t nowWall =
        WallSeconds(now.date().year() * 10000000000LL + now.date().month() * 100000000LL +
                    now.date().day() * 1000000LL + now.time().hour() * 10000 +
                    now.time().minute() * 100 + now.time().second());
    // Negative when the event's clock is ahead, which the next test takes as not late.
    const std::int64_t late = nowWall - WallSeconds(when);
    // Within two hours a change of summer time may lie between: counted exactly.
    if (late <= kBacklogSeconds || late > 7200)
        return late > kBacklogSeconds;
    const int d = static_cast<int>(when / 1000000), t = static_cast<int>(when % 1000000);
    // When clocks go forward from 02:00 to 03:00, an event at 01:59:50 looks 3615 seconds old at
    // 03:00:05 but is 15 seconds old. Counting in now's time zone gives the 15. A stamp that makes
    // no valid time counts as backlog.
    const QDateTime at(QDate(d / 10000, d / 100 % 100, d % 100),
                       QTime(t / 10000, t / 100 % 100, t % 100), now.timeZone());
    return !at.isValid() || at.secsTo(now) > kBacklogSeconds;
}

QByteArray EventJson(std::string_view line, std::uint16_t serial, const QString& controllerName,
                     const QString& id, const QDateTime& now) {
    const LogLine fields = ParseLogLine(line);
    JsonObject json;
    if (!id.isEmpty())
        json.add("id", View(id.toUtf8()));
    if (fields.timed)
        if (const std::string time = IsoTime(fields.when); !time.empty())
            json.add("time", time);
    json.add("serial", View(SerialText(serial).toLatin1()));
    json.add("controller", View(controllerName.toUtf8()));
    json.add("kind", KindName(fields.kind));
    if (!fields.card.empty())
        json.add("card", fields.card);
    if (!fields.holder.empty())
        json.add("holder", View(Utf8(fields.holder)));
    if (const char* door = DoorOf(fields.code))
        json.add("door", door);
    if (const auto alarm = DoorAlarmOf(fields.code))
        json.add("door_alarm", *alarm ? "on" : "off");
    json.add("line", View(Utf8(line)));
    // A null now, as HistoryPageJson passes it, turns the mark off.
    if (now.isValid() && fields.timed && IsBacklog(fields.when, now))
        json.flag("backlog");
    return json.done();
}
