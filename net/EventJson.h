#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <string_view>

// One logged event line as a compact JSON object for the network: id, time (ISO 8601 with the
// PC's UTC offset at that moment), serial, controller, kind, card, holder, door ("entry" or
// "exit") and line (the line as logged, in UTF-8). Fields the line does not have are left out.
// `line` comes without its line end. An empty id is left out (a line read from the files, not
// a message of the outbox).
QByteArray EventJson(std::string_view line, std::uint16_t serial, const QString& controllerName,
                     const QString& id);
