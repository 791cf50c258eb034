#include "events/HistoryQuery.h"

#include "data/CardCode.h"

#include <QDate>
#include <QRegularExpression>
#include <QTime>

std::optional<std::int64_t> WhenFromText(const QString& text, bool endOfDay) {
    static const QRegularExpression re(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2}))?)?$)"));
    const QRegularExpressionMatch m = re.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    QTime time = endOfDay ? QTime(23, 59, 59) : QTime(0, 0, 0);
    if (m.hasCaptured(4))
        time = QTime(m.captured(4).toInt(), m.captured(5).toInt(),
                     m.hasCaptured(6) ? m.captured(6).toInt() : 0);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return ((date.year() * 100LL + date.month()) * 100 + date.day()) * 1000000LL +
           time.hour() * 10000 + time.minute() * 100 + time.second();
}

std::optional<std::uint16_t> SerialFromText(const QString& text) {
    static const QRegularExpression re(QStringLiteral("^[0-9A-Fa-f]{1,4}$"));
    if (!re.match(text.trimmed()).hasMatch())
        return std::nullopt;
    return static_cast<std::uint16_t>(text.trimmed().toUInt(nullptr, 16));
}

std::optional<std::string> CardTextFromText(const QString& text) {
    static const QRegularExpression re(QStringLiteral("^([0-9A-Fa-f]{1,2}):(\\d{1,5})$"));
    const QRegularExpressionMatch m = re.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    const unsigned facility = m.captured(1).toUInt(nullptr, 16);
    const unsigned number = m.captured(2).toUInt();
    if (number > 0xFFFF)
        return std::nullopt;
    return CardToText(facility << 24 | number << 8 | 1u);
}
