#pragma once

#include "data/WorkFiles.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

// tarvik/<site>/<leaf>: the program's own topics.
QByteArray SiteTopic(const QString& site, const char* leaf);
// tarvik/<site>/<SSSS>/<leaf>: one controller's.
QByteArray CtrlTopic(const QString& site, std::uint16_t serial, const char* leaf);

// A command's topic, tarvik/<site>/<SSSS>/<verb...>: the serial text and the verb.
struct CommandTopic {
    QString serialText;
    std::optional<std::uint16_t> serial; // none when the level is no serial
    QByteArray verb;                     // "set/card", "resend", ...
};
std::optional<CommandTopic> ParseCommandTopic(const QString& site, const QByteArray& topic);
