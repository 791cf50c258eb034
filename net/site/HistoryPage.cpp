/*
 * Answers a history search one page at a time without keeping anything between requests.
 * ParseHistoryPageAsk checks a request and turns it into a query, a size and a cursor;
 * HistoryPageJson scans the day logs with them and writes the rows. The cursor is a time stamp and
 * a count of rows already given with that stamp, since several events can share a second. It goes
 * out as "next", comes back as "after", and HistoryPageRequest builds the request that carries it.
 */
#include "net/site/HistoryPage.h"

#include "data/ControllerNames.h"
#include "data/WorkFiles.h"
#include "events/HistoryScan.h"
#include "net/site/CommandFields.h"
#include "net/site/EventJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStringList>

#include <limits>
#include <string_view>

namespace {

constexpr qsizetype kMaxFilterChars = 200;

// "20261215093000:2": after the first 2 rows stamped 2026-12-15 09:30:00.
QString CursorText(std::int64_t when, int skip) {
    return QStringLiteral("%1:%2").arg(when).arg(skip);
}

// Local wall time without an offset, zero-padded: 20261215093000 becomes 2026-12-15T09:30:00.
QString WhenText(std::int64_t when) {
    const auto part = [when](std::int64_t divisor, int modulo) {
        return static_cast<int>(when / divisor % modulo);
    };
    return QStringLiteral("%1-%2-%3T%4:%5:%6")
        .arg(when / 10000000000)
        .arg(part(100000000, 100), 2, 10, QLatin1Char('0'))
        .arg(part(1000000, 100), 2, 10, QLatin1Char('0'))
        .arg(part(10000, 100), 2, 10, QLatin1Char('0'))
        .arg(part(100, 100), 2, 10, QLatin1Char('0'))
        .arg(part(1, 100), 2, 10, QLatin1Char('0'));
}

} // namespace

HistoryPageAsk ParseHistoryPageAsk(const QByteArray& payload, std::optional<std::uint16_t> serial) {
    return ParseHistoryPageAsk(TCommandFields(payload), RequestId(payload), serial);
}

HistoryPageAsk ParseHistoryPageAsk(const TCommandFields& fields, const QJsonValue& id,
                                   std::optional<std::uint16_t> serial) {
    // A controller's topic names the controller.
    static constexpr std::string_view kSite[] = {"from", "to",   "card",  "holder",     "kind",
                                                 "text", "size", "after", "controllers"};
    fields.RefuseUnknown(serial ? std::span(kSite).first(8) : std::span(kSite));
    HistoryQueryTexts texts;
    const auto text = [&fields](std::string_view key) {
        // An absent field and an empty one both become an empty filter text.
        return fields.Text(key, kMaxFilterChars).value_or(QString());
    };
    texts.from = text("from");
    texts.to = text("to");
    texts.card = text("card");
    texts.holder = text("holder");
    texts.kind = text("kind");
    texts.text = text("text");
    if (serial)
        texts.controllers = QStringList{SerialText(*serial)};
    else if (const auto list = fields.Texts("controllers", kMaxFilterChars))
        texts.controllers = *list;
    const ParsedHistoryQuery parsed = ParseHistoryQuery(texts);
    if (parsed.error) {
        // Indexed by the numeric value of the filter in error, so the order here has to follow
        // that enumeration.
        static const char* const kNames[] = {"'from'", "'to'", "'controllers'", "'card'", "'kind'"};
        throw CommandRefused(parsed.error->Text(
            QString::fromLatin1(kNames[static_cast<int>(parsed.error->filter)])));
    }
    HistoryPageAsk ask;
    ask.query = parsed.query;
    // At least 1, because "next" is made from the last row written: a page of 0 rows would have
    // none to name.
    ask.size = fields.WholeNumber("size", 1, kMaxPageRows).value_or(kDefaultPageRows);
    ask.request = id;
    if (const auto after = fields.Text("after", 64)) {
        // The digit counts keep both conversions in range: 14 digits fit 64 bits, and 9 digits, at
        // most 999999999, fit an int.
        static const QRegularExpression form(QStringLiteral(R"(^(\d{14}):(\d{1,9})$)"));
        const QRegularExpressionMatch m = form.match(*after);
        if (!m.hasMatch())
            throw CommandRefused(
                QStringLiteral("'after' %1 is not the 'next' of an answer").arg(*after));
        // Rows stamped exactly at the cursor are read again, because skip counts from the first of
        // them.
        ask.after = m.captured(1).toLongLong();
        ask.skip = m.captured(2).toInt();
        // Nothing before it is read again.
        ask.query.from = std::max(ask.query.from, *ask.after);
    }
    return ask;
}

QJsonObject HistoryPageRequest(const HistoryQuery& query, int size, const QString& next) {
    QJsonObject request{{QStringLiteral("size"), size}};
    // The lowest and highest 64-bit values stand for an open end and are left out of the request.
    if (query.from != std::numeric_limits<std::int64_t>::min())
        request.insert(QStringLiteral("from"), WhenText(query.from));
    if (query.to != std::numeric_limits<std::int64_t>::max())
        request.insert(QStringLiteral("to"), WhenText(query.to));
    QStringList serials;
    for (std::uint16_t serial : query.controllers)
        serials << SerialText(serial);
    if (!serials.isEmpty())
        request.insert(QStringLiteral("controllers"), serials.join(QLatin1Char(' ')));
    if (!query.card.empty())
        request.insert(QStringLiteral("card"), QString::fromStdString(query.card));
    if (!query.holder.isEmpty())
        request.insert(QStringLiteral("holder"), query.holder);
    if (query.kind)
        request.insert(QStringLiteral("kind"), QString::fromLatin1(KindName(*query.kind)));
    if (!query.text.isEmpty())
        request.insert(QStringLiteral("text"), query.text);
    if (!next.isEmpty())
        request.insert(QStringLiteral("after"), next);
    return request;
}

QByteArray HistoryPageJson(const QString& workDir, const HistoryPageAsk& ask) {
    THistoryScan scan(workDir, ask.query);
    // The rows skipped at the cursor, the page and one to tell that more are left.
    scan.KeepFirst(static_cast<std::size_t>(ask.skip) + static_cast<std::size_t>(ask.size) + 1);
    TControllerNames names(workDir);
    QByteArray rows;
    int count = 0;
    bool more = false;
    std::int64_t lastWhen = 0;
    int atLast = 0; // rows stamped lastWhen before the page's end, the page before's too
    int skipped = 0;
    QJsonArray notices;
    std::vector<HistoryRow> day;
    while (!more && scan.NextDay(day)) {
        for (const QString& notice : scan.TakeNotices())
            notices.append(notice);
        for (const HistoryRow& row : day) {
            // Skipping is tied to the cursor's stamp: if fewer rows than skip bear it now, rows of
            // later stamps are still given.
            if (ask.after && row.when == *ask.after && skipped < ask.skip) {
                ++skipped;
                continue;
            }
            const QByteArray object = EventJson(row.line, row.serial, names.Of(row.serial), {});
            // Reached with a row in hand that no longer fits, so "more" is true just when
            // something is left; a last page that is exactly full says false. The test of count
            // lets one row through whatever its length.
            if (count == ask.size || (count > 0 && rows.size() + object.size() > kMaxPageBytes)) {
                more = true;
                break;
            }
            rows += (count++ > 0 ? "," : "") + object;
            // Counts the rows that share the latest stamp. With size 2 and rows at 09:00, 09:30,
            // 09:30 and 09:30, the first page ends with a count of 1, so the next one skips one
            // row at 09:30.
            atLast = row.when == lastWhen ? atLast + 1 : 1;
            // A page that goes on within the same second adds the rows given before: in that
            // example its first row makes 1 + 1 = 2, its second 3. Without this the next cursor
            // would point back and repeat rows.
            if (count == 1 && ask.after && row.when == *ask.after)
                atLast += ask.skip;
            lastWhen = row.when;
        }
        day.clear();
    }
    // The call of NextDay that ended the loop may have left notices too.
    for (const QString& notice : scan.TakeNotices())
        notices.append(notice);
    QJsonObject head{{QStringLiteral("command"), QStringLiteral("history/search")},
                     {QStringLiteral("state"), QStringLiteral("answered")},
                     {QStringLiteral("more"), more}};
    if (more)
        head.insert(QStringLiteral("next"), CursorText(lastWhen, atLast));
    if (!notices.isEmpty())
        head.insert(QStringLiteral("notices"), notices);
    // Undefined means that the request had no id; a null id is echoed like others.
    if (!ask.request.isUndefined())
        head.insert(QStringLiteral("request"), ask.request);
    QByteArray json = QJsonDocument(head).toJson(QJsonDocument::Compact);
    // The head has fields in any case, so the comma before "rows" is always right.
    json.chop(1); // the closing brace: the rows are spliced in as EventJson made them
    return json + ",\"rows\":[" + rows + "]}";
}
