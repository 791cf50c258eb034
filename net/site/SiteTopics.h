#pragma once

#include "data/WorkFiles.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// tarvik/<site>/<leaf>: the program's own topics.
QByteArray SiteTopic(const QString& site, const char* leaf);
// tarvik/<site>/<SSSS>/<leaf>: one controller's.
QByteArray CtrlTopic(const QString& site, std::uint16_t serial, const char* leaf);

// A site of several lines has a logger per line, each with its own status and will on
// tarvik/<site>/lines/<line>/status; a site of one unnamed line keeps tarvik/<site>/status.
QByteArray LineTopic(const QString& site, const QString& line, const char* leaf);
QByteArray StatusTopic(const QString& site, const QString& line);
// tarvik/<site>/lines/+/status: every line's status.
QByteArray LineStatusFilter(const QString& site);
// The line a topic tarvik/<site>/lines/<line>/<leaf> names; nullopt for any other topic.
std::optional<QString> LineOfTopic(const QString& site, const QByteArray& topic, const char* leaf);
std::optional<QString> LineOfStatus(const QString& site, const QByteArray& topic);

// A command's topic, tarvik/<site>/<SSSS>/<verb...>. Only the serial as its file and the ACL
// name it (four upper-case hex digits) addresses a controller: "00ab" or "0xAB" would pass a
// broker rule written for 00AB.
struct CommandTopic {
    std::uint16_t serial = 0;
    QByteArray verb; // "set/card", "resend", ...
};
std::optional<CommandTopic> ParseCommandTopic(const QString& site, const QByteArray& topic);

// A request names its sending account as a topic level, tarvik/<site>/by/<account>/..., so that
// the broker's ACL (a rule per account naming its own level) decides who may send under which
// name: the logger cannot learn the account from anything else a client sends. The level is
// bounded, one level and valid UTF-8 without control characters, as an answers topic's levels.
inline constexpr char kByLevel[] = "by";
inline constexpr qsizetype kMaxAccount = 64; // bytes
bool IsAccountLevel(const QByteArray& level);

// A request's topic taken apart: tarvik/<site>/[by/<account>/][<SSSS>/]<verb>. account is empty
// for a topic without one (a sender the broker did not name to the logger). The verb is not
// checked here; a verb under a controller is what follows its serial.
struct RequestTopic {
    QString account;
    std::optional<std::uint16_t> serial;
    QByteArray verb;
};
std::optional<RequestTopic> ParseRequestTopic(const QString& site, const QByteArray& topic);
// A request's topic for a verb of a controller (serial) or of the site, under the account's level
// when there is one.
QByteArray RequestTopicOf(const QString& site, const QString& account,
                          std::optional<std::uint16_t> serial, const char* verb);
// The filters that bring every request of a site, with and without an account level.
std::vector<QByteArray> RequestFilters(const QString& site);

// Below tarvik/<site>/answers/ an MQTT 5 requester may have its answers; a broker ACL gives each
// account its own level there. A response topic elsewhere would let a requester publish with
// the logger's rights (on a command topic, on what read-only accounts read).
// A response topic is also bounded (levels below the prefix, bytes, valid UTF-8 without control
// characters): the broker drops a client that publishes to a topic it does not take, and the
// logger must not be the one dropped for a requester's wish.
inline constexpr char kAnswersLeaf[] = "answers/";
inline constexpr int kMaxAnswersLevels = 4;
inline constexpr qsizetype kMaxAnswersTopic = 256;
bool IsAnswersTopic(const QString& site, const QByteArray& topic);
// An answers topic at or below tarvik/<site>/answers/<account>: only there is a request sent under
// an account answered, which the ACL lets that account read and no other.
bool IsAnswersTopicOf(const QString& site, const QString& account, const QByteArray& topic);
// A requester's own answers topic: tarvik/<site>/answers/[<user>/]<clientId>/<leaf>. Below the
// account's name when it has one, so that a broker ACL can give each account its own.
QByteArray AnswersTopic(const QString& site, const QString& user, const QString& clientId,
                        const char* leaf);
