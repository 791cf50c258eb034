#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <string_view>

// One logged event line as a compact JSON object for the network: id, time (ISO 8601 with the
// PC's UTC offset at that moment), serial, controller, kind, card, holder, door ("entry" or
// "exit") and line (the line as logged, in UTF-8). Fields the line does not have are left out.
// `line` comes without its line end. An empty id is left out (a line read from the files, not
// a message of the outbox).
// now, when given: an event older than kBacklogSeconds then gets "backlog": true (fetched or
// published late, after an outage: no alarm of the past should fire now).
QByteArray EventJson(std::string_view line, std::uint16_t serial, const QString& controllerName,
                     const QString& id, const QDateTime& now = {});

constexpr int kBacklogSeconds = 30;
// Whether an event of that yyyymmddhhnnss local time is older than kBacklogSeconds at now. An
// event ahead of now (a controller's clock ahead) is not.
bool IsBacklog(std::int64_t when, const QDateTime& now);
