#include "net/EventJson.h"

#include "data/WorkFiles.h"
#include "events/LogLine.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// The side of the door of an access event, by its event code.
const char* DoorOf(char code) {
    if (std::string_view("PRTV").find(code) != std::string_view::npos)
        return "entry";
    if (std::string_view("QSUW").find(code) != std::string_view::npos)
        return "exit";
    return nullptr;
}

// The stamp's wall time with the offset the PC's zone has then; empty for an impossible date.
QString IsoTime(std::int64_t when) {
    const auto part = [when](int divisor, int modulo) {
        return static_cast<int>(when / divisor % modulo);
    };
    const QDate date(static_cast<int>(when / 10000000000), part(100000000, 100),
                     part(1000000, 100));
    const QTime time(part(10000, 100), part(100, 100), part(1, 100));
    if (!date.isValid() || !time.isValid())
        return {};
    const int offset = QDateTime(date, time).offsetFromUtc() / 60;
    const int minutes = offset < 0 ? -offset : offset;
    return date.toString(Qt::ISODate) + QLatin1Char('T') + time.toString(Qt::ISODate) +
           QStringLiteral("%1%2:%3")
               .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

QByteArray EventJson(std::string_view line, std::uint16_t serial, const QString& controllerName,
                     const QString& id) {
    const LogLine fields = ParseLogLine(line);
    QJsonObject json{
        {QStringLiteral("id"), id},
        {QStringLiteral("serial"), SerialText(serial)},
        {QStringLiteral("controller"), controllerName},
        {QStringLiteral("kind"), QLatin1String(KindName(fields.kind))},
        {QStringLiteral("line"), LogLineText(line)},
    };
    if (fields.timed)
        if (const QString time = IsoTime(fields.when); !time.isEmpty())
            json.insert(QStringLiteral("time"), time);
    if (!fields.card.empty())
        json.insert(QStringLiteral("card"), LogLineText(fields.card));
    if (!fields.holder.empty())
        json.insert(QStringLiteral("holder"), LogLineText(fields.holder));
    if (const char* door = DoorOf(fields.code))
        json.insert(QStringLiteral("door"), QLatin1String(door));
    return QJsonDocument(json).toJson(QJsonDocument::Compact);
}
