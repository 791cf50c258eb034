#pragma once

#include "data/RecordEdit.h"
#include "data/SystemRec.h"
#include "net/site/CommandFields.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <array>
#include <optional>
#include <string>
#include <string_view>

enum class CommandState { Accepted, Refused, Taken, Waiting, Failed };

// What a command from the network did to a controller's record, and what the engine still has
// to do before the controller has it.
struct CommandOutcome {
    std::string Command; // the verb: "set/card", "set/settings", "resend", "reload"
    CommandState State = CommandState::Refused;
    QString Reason;                            // why it was refused, for the sender
    std::optional<int> Position;               // the card position a set/card named
    QJsonValue Request{QJsonValue::Undefined}; // the payload's "id", when it gave one
    QString Sender; // the account its topic named (the broker vouches for it); empty: not known
    // The flags the command set. The controller has taken the command once the engine has
    // cleared every one of them.
    std::array<bool, kUserCount> Sends{};
    std::array<bool, kUserCount> Reads{};
    bool Conf = false;
    std::uint8_t Door = 0; // the door values it named (bits of DoorValue), sent even when equal
    QString Note;          // what the sender should know of an accepted command
};

// One command on a controller's main record, through the users and controller dialogs' own
// edits: only the fields it names change, and the pending flags the dialogs would set are set.
// A refused command leaves main as it was. The caller saves the record when accepted.
// fields: the request's body as the door read it; id: its id, echoed in the answers.
CommandOutcome ApplySiteCommand(TSystemRec& main, std::string_view verb,
                                const TCommandFields& fields, const QJsonValue& id);
// The same from a payload not read yet (bad JSON refused).
CommandOutcome ApplySiteCommand(TSystemRec& main, std::string_view verb, const QByteArray& json);

// The command as an edit of current (the record as the controller's edits will find it): the
// outcome says whether it was refused; the edit is empty then.
struct SiteEdit {
    CommandOutcome Outcome;
    TRecordEdit Edit;
};
SiteEdit ParseSiteCommand(const TSystemRec& current, std::string_view verb,
                          const TCommandFields& fields, const QJsonValue& id);

// A command refused before it reached a record (at the door, no such controller); the answer
// still carries the request's id.
CommandOutcome RefuseSiteCommand(std::string_view verb, const QJsonValue& id,
                                 const QString& reason);

// True once the engine has cleared the flags an accepted command set (at once when it set
// none: a text kept only on the PC). Never for a refused one.
bool Taken(const TSystemRec& main, const CommandOutcome& outcome);

// The answer as published: {"command", "state": "accepted" | "waiting" | "taken" | "refused" |
// "failed", "reason" when refused, failed or waiting, "position" for a card, "request": the
// request's id when it gave one}.
QByteArray ReplyJson(const CommandOutcome& outcome);
