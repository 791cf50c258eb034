#include "events/HistoryQuery.h"

#include "data/CardCode.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QStringList>
#include <QTime>
#include <QTimeZone>

std::optional<std::int64_t> WhenFromText(const QString& text, bool endOfDay) {
    static const QRegularExpression re(
        QStringLiteral(
            R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2}))?(Z|[+-]\d{2}:?\d{2})?)?$)"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    QTime time = endOfDay ? QTime(23, 59, 59) : QTime(0, 0, 0);
    if (m.hasCaptured(4))
        time = QTime(m.captured(4).toInt(), m.captured(5).toInt(),
                     m.hasCaptured(6) ? m.captured(6).toInt() : 0);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    if (m.hasCaptured(7)) {
        // A moment anywhere, as the site's MQTT events give it: the logs hold the PC's wall time.
        QString offset = m.captured(7).remove(QLatin1Char(':'));
        int seconds = 0;
        if (offset.compare(QLatin1String("Z"), Qt::CaseInsensitive) != 0) {
            const int hours = offset.mid(1, 2).toInt(), minutes = offset.mid(3, 2).toInt();
            if (hours > 23 || minutes > 59)
                return std::nullopt;
            seconds = (offset[0] == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
        }
        const QDateTime local = QDateTime(date, time, QTimeZone(seconds)).toLocalTime();
        date = local.date();
        time = local.time();
    }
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

QString KindNameList() {
    QStringList names;
    for (EventKind k : kAllKinds)
        names << QString::fromLatin1(KindName(k));
    return names.join(QStringLiteral(", "));
}

QString HistoryQueryError::Text(const QString& name) const {
    return QStringLiteral("%1 '%2': %3").arg(name, value, cause);
}

ParsedHistoryQuery ParseHistoryQuery(const HistoryQueryTexts& texts) {
    ParsedHistoryQuery parsed;
    HistoryQuery& q = parsed.query;
    auto refuse = [&parsed](HistoryFilter filter, const QString& value, const QString& cause) {
        parsed.error = HistoryQueryError{filter, value, cause};
        return parsed;
    };
    const QString whenForm = QStringLiteral("not yyyy-mm-dd or yyyy-mm-ddThh:mm[:ss][+hh:mm]");
    if (!texts.from.trimmed().isEmpty()) {
        const auto when = WhenFromText(texts.from, false);
        if (!when)
            return refuse(HistoryFilter::From, texts.from, whenForm);
        q.from = *when;
    }
    if (!texts.to.trimmed().isEmpty()) {
        const auto when = WhenFromText(texts.to, true);
        if (!when)
            return refuse(HistoryFilter::To, texts.to, whenForm);
        if (*when < q.from)
            return refuse(HistoryFilter::To, texts.to,
                          QStringLiteral("before the start of the range"));
        q.to = *when;
    }
    static const QRegularExpression apart(QStringLiteral("[\\s,;]+"));
    for (const QString& entry : texts.controllers) {
        for (const QString& text : entry.split(apart, Qt::SkipEmptyParts)) {
            const auto serial = SerialFromText(text);
            if (!serial)
                return refuse(HistoryFilter::Controllers, text,
                              QStringLiteral("not 1 to 4 hexadecimal digits"));
            q.controllers.push_back(*serial);
        }
    }
    if (!texts.card.trimmed().isEmpty()) {
        const auto card = CardTextFromText(texts.card);
        if (!card)
            return refuse(HistoryFilter::Card, texts.card,
                          QStringLiteral("not a card text such as 0C:12345"));
        q.card = *card;
    }
    if (!texts.kind.trimmed().isEmpty()) {
        q.kind = KindFromName(texts.kind.trimmed());
        if (!q.kind)
            return refuse(HistoryFilter::Kind, texts.kind,
                          QStringLiteral("not one of ") + KindNameList());
    }
    q.holder = texts.holder.trimmed();
    q.text = texts.text;
    return parsed;
}
