#pragma once

#include "events/HistoryQuery.h"
#include "net/site/CommandFields.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cstdint>
#include <optional>

// One page of a history search through the broker: the history's filters as the window and
// `tarvik history` take them, how many rows at most, and where the page before ended.
struct HistoryPageAsk {
    HistoryQuery query;
    int size = 100;
    // The page goes on after the `skip` first rows stamped `after` (rows come in time order).
    std::optional<std::int64_t> after;
    int skip = 0;
    QJsonValue request{QJsonValue::Undefined}; // the payload's "id"
};

inline constexpr int kDefaultPageRows = 100;
inline constexpr int kMaxPageRows = 1000;
// An answer holds rows up to this many bytes (and always one), so that it stays far under the
// broker's packet bounds whatever lines the logs hold.
inline constexpr qsizetype kMaxPageBytes = 256 << 10;

// The request's payload: {"from", "to", "controllers", "card", "holder", "kind", "text" as the
// history window's fields take them, "size", "after": the "next" of the page before, "id"}.
// `serial`: asked on a controller's topic, which names the controller (then "controllers" is
// refused). Raises CommandRefused naming the field.
// fields: the body as the request's door read it; id: its id.
HistoryPageAsk ParseHistoryPageAsk(const TCommandFields& fields, const QJsonValue& id,
                                   std::optional<std::uint16_t> serial);
HistoryPageAsk ParseHistoryPageAsk(const QByteArray& payload, std::optional<std::uint16_t> serial);

// The request for a query, as ParseHistoryPageAsk reads it back; `next` is the "next" of the
// page before, empty for the first.
QJsonObject HistoryPageRequest(const HistoryQuery& query, int size, const QString& next = {});

// Searches the logs under workDir and answers the page as JSON: {"command": "history/search",
// "state": "answered", "rows": [objects as the site's events, without id], "more": true and
// "next" when rows are left, "notices": [entries of Logs skipped], "request"}. Raises IoError
// when a log cannot be read.
QByteArray HistoryPageJson(const QString& workDir, const HistoryPageAsk& ask);
