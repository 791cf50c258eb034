/*
 * Checks how a verb with a JSON payload changes a system record in memory, and what the outcome
 * then tells the sender. ApplySiteCommand either writes the values and sets pending flags, or
 * refuses with a reason and leaves the record byte for byte as it was. The outcome it returns goes
 * to Taken, together with the same record, and to ReplyJson. Taken turns true once the flags that
 * command set are cleared, which the tests do by hand in place of the engine. Expected results
 * come from a second fresh record changed directly, compared with the first as raw memory.
 */
#include "net/logger/SiteCommand.h"

#include "support/KnownController.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// A controller read completely: a card at 7, door settings and areas, nothing pending.
std::unique_ptr<TSystemRec> KnownRecord() {
    // Two calls must give identical bytes, because the tests build one record to change and one to
    // compare with. Anything that varies between calls would make Same fail.
    auto rec = ZeroRecord();
    rec->Name.set("Front door");
    rec->Online = 1;
    rec->Serial = 0x00AB;
    // This is what "0C:00005" converts to: 0C in the top byte, 5 in the middle two, 01 in the
    // lowest. The row that sends that text for position 7 relies on the match.
    rec->Users[7].Card = 0x0C000501;
    rec->Users[7].Name.set("Ann");
    rec->Users[7].Udf1.set("Sales");
    rec->DUT = 5;
    rec->DOT = 10;
    rec->AT = 30;
    // Bits 0 and 2, relock-door and inverted-alarm in the order of the names the option test
    // lists.
    rec->Options = 0x05;
    rec->InArea.set("Hall");
    rec->OutArea.set("Street");
    return rec;
}

// Compares the whole record, so a stray write to another position or to a pending flag shows up as
// well as a wrong value.
bool Same(const TSystemRec& a, const TSystemRec& b) {
    return std::memcmp(&a, &b, sizeof(TSystemRec)) == 0;
}

// Predicts Taken for a command applied to a KnownRecord: nothing is pending there beforehand, so
// whatever flag is set now came from the command.
bool AnyFlag(const TSystemRec& rec) {
    return AnySendPending(rec) || AnyReadPending(rec) || rec.SetConfLoPending != 0 ||
           rec.SetConfHiPending != 0;
}

// The engine having done every task.
void ClearFlags(TSystemRec& rec) {
    // Cards, names and settings stay as they are, so only the flags can account for a change in
    // what Taken says.
    for (auto& u : rec.Users)
        u.SendPending = u.ReadPending = 0;
    rec.SetConfLoPending = rec.SetConfHiPending = 0;
}

// Parsed back to an object, so the checks don't depend on key order or spacing. A key left out of
// the reply reads as undefined.
QJsonObject Reply(const CommandOutcome& outcome) {
    return QJsonDocument::fromJson(ReplyJson(outcome)).object();
}

TEST(SiteCommand, AcceptedCommandsChangeOnlyWhatTheyNameAndSetTheDialogsFlags) {
    // The expect function makes, on a fresh KnownRecord, the changes the command should make. An
    // empty one says that the command is accepted but alters nothing.
    struct Case {
        const char* verb;
        const char* json;
        std::function<void(TSystemRec&)> expect;
    };
    const std::vector<Case> table = {
        {"set/card", R"({"position": 3, "card": "AB:00042", "name": "Bob"})",
         [](TSystemRec& r) {
             // AB is the top byte, 42 is 0x002A in the middle two bytes, and the lowest is 01,
             // which gives 0xAB002A01.
             r.Users[3].Card = 0xAB002A01;
             r.Users[3].Name.set("Bob");
             r.Users[3].SendPending = 1;
         }},
        {"set/card", R"({"position": 511, "card": "ab:00042", "id": 17})",
         [](TSystemRec& r) {
             // Small letters in the card text give the same value, 511 is the last position, and
             // the id leaves no trace in the record.
             r.Users[511].Card = 0xAB002A01;
             r.Users[511].SendPending = 1;
         }},
        {"set/card", R"({"position": 7, "udf2": "Floor 2"})",
         [](TSystemRec& r) { r.Users[7].Udf2.set("Floor 2"); }},
        // A card given is sent also when the record holds it: taken means the door has it.
        {"set/card", R"({"position": 7, "card": "0C:00005", "name": ""})",
         [](TSystemRec& r) {
             // The Card value isn't touched here since the text equals what KnownRecord holds, yet
             // the send flag is still expected.
             r.Users[7].Name.set("");
             r.Users[7].SendPending = 1;
         }},
        {"set/card", R"({"position": 7, "card": ""})",
         [](TSystemRec& r) {
             // An empty card text zeroes the card and marks the position to be sent. The next row
             // expects the same mark at position 8, where the card is zero already.
             r.Users[7].Card = 0;
             r.Users[7].SendPending = 1;
         }},
        {"set/card", R"({"position": 8, "card": ""})",
         [](TSystemRec& r) { r.Users[8].SendPending = 1; }},
        {"set/card", R"({"position": 0, "name": "Zoë €5 漢"})",
         [](TSystemRec& r) {
             // The name is stored one byte per character: ë becomes EB, € becomes 80, and 漢, which
             // has no such byte, becomes a question mark. The literal is split because a 5 right
             // after \x80 would be read as part of the hex escape.
             r.Users[0].Name.set("Zo\xEB \x80"
                                 "5 ?");
         }},
        {"set/card", R"({"position": 0, "name": "123456789012345678901234567890"})",
         [](TSystemRec& r) { r.Users[0].Name.set("123456789012345678901234567890"); }},
        {"set/settings", R"({"unlock": 6, "inv-card": 255})",
         [](TSystemRec& r) {
             // A changed setting flags both configuration halves, whichever field it was. Unlike a
             // card, a setting that repeats the held value flags nothing, as the row with alarm 30
             // and relock-door true shows.
             r.DUT = 6;
             r.ICS = 255;
             r.SetConfLoPending = r.SetConfHiPending = 1;
         }},
        {"set/settings", R"({"relock-door": false, "open-reading": true, "inverted-alarm": true})",
         [](TSystemRec& r) {
             // From 0x05, relock-door off clears bit 0 and leaves 0x04, open-reading adds bit 7
             // (0x80), and inverted-alarm is on already, so 0x84.
             r.Options = 0x84;
             r.SetConfLoPending = r.SetConfHiPending = 1;
         }},
        {"set/settings", R"({"alarm": 30, "relock-door": true})", [](TSystemRec&) {}},
        {"set/settings", R"({"name": "Back door", "in-area": "Yard", "out-area": ""})",
         [](TSystemRec& r) {
             // Texts set no pending flag, so such a command counts as taken straight away.
             r.Name.set("Back door");
             r.InArea.set("Yard");
             r.OutArea.set("");
         }},
        // One OK of the users dialog: two positions, a mark on one whose card stays.
        {"set/users",
         R"({"id": 4, "positions": [{"position": 3, "card": "AB:00042", "udf1": "A"},
                                    {"position": 9, "send": true, "read": true}]})",
         [](TSystemRec& r) {
             // Position 3 is marked because a card is given, position 9 because send and read ask
             // for it.
             r.Users[3].Card = 0xAB002A01;
             r.Users[3].Udf1.set("A");
             r.Users[3].SendPending = 1;
             r.Users[9].SendPending = r.Users[9].ReadPending = 1;
         }},
        {"set/users", R"({"positions": []})", [](TSystemRec&) {}},
        {"resend", "",
         [](TSystemRec& r) {
             // Positions without a card are marked too, and an empty payload is accepted for this
             // verb.
             for (auto& u : r.Users)
                 u.SendPending = 1;
         }},
        {"reload", R"({"id": "r-1"})",
         [](TSystemRec& r) {
             for (auto& u : r.Users)
                 u.ReadPending = 1;
         }},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(std::string(c.verb) + " " + c.json);
        const auto main = KnownRecord();
        const auto expected = KnownRecord();
        c.expect(*expected);

        const CommandOutcome outcome = ApplySiteCommand(*main, c.verb, c.json);

        // A failed ASSERT leaves the test, so the rows after it don't run; the trace names the row
        // that stopped it.
        ASSERT_EQ(outcome.State, CommandState::Accepted) << outcome.Reason.toStdString();
        EXPECT_TRUE(Same(*main, *expected));
        // A command that set no flag is taken at once. One that set some is not, until they are
        // cleared just below.
        EXPECT_EQ(Taken(*main, outcome), !AnyFlag(*expected));
        ClearFlags(*main);
        EXPECT_TRUE(Taken(*main, outcome));
    }
}

TEST(SiteCommand, EachOptionNameSetsItsOwnBit) {
    // The order matters: the index of a name is the number of its bit in Options.
    const char* const names[] = {
        "relock-door", "relock-on-opening", "inverted-alarm", "inverted-lock", "cm-no",
        "rex-no",      "unlock-reading",    "open-reading"};
    for (int bit = 0; bit < 8; ++bit) {
        SCOPED_TRACE(names[bit]);
        auto main = KnownRecord();
        // KnownRecord starts with bits 0 and 2 set, which would hide whether the command set them
        // and spoil the exact comparison.
        main->Options = 0;
        const QByteArray json = QByteArray("{\"") + names[bit] + "\": true}";
        ASSERT_EQ(ApplySiteCommand(*main, "set/settings", json).State, CommandState::Accepted);
        EXPECT_EQ(main->Options, 1 << bit);
    }
}

TEST(SiteCommand, RefusedCommandsNameTheCauseAndChangeNothing) {
    struct Case {
        const char* verb;
        const char* json;
        const char* reason;
        bool prefix = false; // the parser's own words follow
    };
    // Several rows put a good field before the bad one, such as unlock 6 with a bad out-area, or a
    // valid position 3 ahead of AB:99999 at position 4. They pass only if nothing is written
    // before the whole payload has been checked.
    const std::vector<Case> table = {
        {"set/card", R"({"position": 7, "card": )", "bad JSON: ", true},
        {"set/card", "\xFF\xFE", "bad JSON: ", true},
        {"set/card", R"([7, "AB:00042"])", "bad JSON: the payload is not an object"},
        {"set/door", R"({"position": 7})", "unknown command 'set/door'"},
        {"set/card", R"({"position": 7, "colour": "red"})", "unknown field 'colour'"},
        {"set/settings", R"({"serial": "00AC"})", "unknown field 'serial'"},
        {"resend", R"({"position": 7})", "unknown field 'position'"},
        {"set/card", R"({"card": "AB:00042"})", "missing field 'position'"},
        {"set/card", R"({"position": 512})", "position 512 out of range 0..511"},
        {"set/card", R"({"position": -1})", "position -1 out of range 0..511"},
        {"set/card", R"({"position": 7.5})", "'position' must be a whole number"},
        {"set/card", R"({"position": "7"})", "'position' must be a whole number"},
        {"set/card", R"({"position": 7, "card": "AB:99999", "name": "Bob"})",
         "card text invalid: '99999' is not a valid card number"},
        // Spellings the converter would take but the grid never shows.
        {"set/card", R"({"position": 7, "card": "ZZ:00001"})",
         "card text invalid: 'ZZ:00001' is not of the form FF:NNNNN"},
        {"set/card", R"({"position": 7, "card": "AB:x"})",
         "card text invalid: 'AB:x' is not of the form FF:NNNNN"},
        {"set/card", R"({"position": 7, "card": "AB000042"})",
         "card text invalid: 'AB000042' is not of the form FF:NNNNN"},
        {"set/card", R"({"position": 7, "card": "AB:000421"})",
         "card text invalid: 'AB:000421' is not of the form FF:NNNNN"},
        {"set/card", R"({"position": 7, "card": "AB:0x1F"})",
         "card text invalid: 'AB:0x1F' is not of the form FF:NNNNN"},
        {"set/card", R"({"position": 7, "card": "AB:+0001"})",
         "card text invalid: 'AB:+0001' is not of the form FF:NNNNN"},
        {"set/card", R"({"position": 7, "card": "AB:1"})",
         "card text invalid: 'AB:1' is not of the form FF:NNNNN"},
        {"set/card", R"({"position": 7, "card": "AB: 0001"})",
         "card text invalid: 'AB: 0001' is not of the form FF:NNNNN"},
        {"set/card", R"({"position": 7, "card": "+B:00001"})",
         "card text invalid: '+B:00001' is not of the form FF:NNNNN"},
        {"set/card", R"({"position": 7, "card": 42})", "'card' must be a text"},
        {"set/card", R"({"position": 7, "card": "0D:00001", "name": "Smith; John"})",
         "'name' holds a ';', which the card list refuses"},
        {"set/card", R"({"position": 7, "udf3": "two\nlines"})",
         "'udf3' holds a control character"},
        {"set/card", R"({"position": 7, "name": "1234567890123456789012345678901"})",
         "'name' is longer than 30 characters"},
        {"set/card", R"({"position": 7, "name": null})", "'name' must be a text"},
        {"set/settings", R"({"unlock": 256})", "unlock 256 out of range 0..255"},
        {"set/users", R"({"positions": [{"position": 3, "name": "Al"}, {"name": "Bo"}]})",
         "positions[1]: missing field 'position'"},
        {"set/users",
         R"({"positions": [{"position": 3, "card": "AB:00001"}, {"position": 4, "card": "AB:99999"}]})",
         "card text invalid: ", true},
        {"set/users", R"({"positions": [{"position": 3, "send": "yes"}]})",
         "positions[0]: 'send' must be true or false"},
        {"set/users", R"({"positions": {"position": 3}})", "'positions' must be a list of objects"},
        {"set/users", R"({})", "missing field 'positions'"},
        {"set/card", R"({"position": 3, "send": true})", "unknown field 'send'"},
        {"set/settings", R"({"name": "Gate", "alarm": -1})", "alarm -1 out of range 0..255"},
        {"set/settings", R"({"relock-door": 1})", "'relock-door' must be true or false"},
        {"set/settings", R"({"unlock": 6, "out-area": "x\u0007"})",
         "'out-area' holds a control character"},
        {"set/settings", R"({"in-area": "123456789012345678901234567890123456789012345678901"})",
         "'in-area' is longer than 50 characters"},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(std::string(c.verb) + " " + c.json);
        const auto main = KnownRecord();
        const auto before = KnownRecord();

        const CommandOutcome outcome = ApplySiteCommand(*main, c.verb, c.json);

        ASSERT_EQ(outcome.State, CommandState::Refused);
        // Rows marked prefix compare just the start of the reason; the others need the full text,
        // so rewording a message means changing its row.
        if (c.prefix)
            EXPECT_TRUE(outcome.Reason.startsWith(QString::fromUtf8(c.reason)))
                << outcome.Reason.toStdString();
        else
            EXPECT_EQ(outcome.Reason.toStdString(), c.reason);
        EXPECT_TRUE(Same(*main, *before));
        // No flag is pending in this record, so Taken has to go by the refused state and not by
        // the flags alone.
        EXPECT_FALSE(Taken(*main, outcome));
        EXPECT_EQ(Reply(outcome).value("reason").toString(), outcome.Reason);
    }
}

TEST(SiteCommand, TakenOnlyOnceTheEngineClearedTheFlagsThisCommandSet) {
    const auto main = KnownRecord();
    // Stays set to the end of the test, so Taken must look only at the flags its own outcome
    // stands for.
    main->Users[9].SendPending = 1; // an earlier edit, not this command's
    const CommandOutcome card =
        ApplySiteCommand(*main, "set/card", R"({"position": 7, "card": "0C:00006"})");
    const CommandOutcome conf = ApplySiteCommand(*main, "set/settings", R"({"cm-no": true})");

    main->Users[8].SendPending = 0;
    EXPECT_FALSE(Taken(*main, card));
    main->Users[7].SendPending = 0;
    // True although position 9 and both configuration flags are still pending, as those belong to
    // other edits.
    EXPECT_TRUE(Taken(*main, card));

    main->SetConfLoPending = 0;
    // One half cleared is not enough: the settings command set both flags and waits for both.
    EXPECT_FALSE(Taken(*main, conf));
    main->SetConfHiPending = 0;
    EXPECT_TRUE(Taken(*main, conf));
}

TEST(SiteCommand, RepliesCarryTheStateThePositionAndTheRequestsId) {
    const auto main = KnownRecord();
    CommandOutcome outcome = ApplySiteCommand(
        *main, "set/card", R"({"position": 7, "card": "0C:00006", "id": "phone-3"})");
    // The whole object is compared, so an extra key would fail too. The id comes back under the
    // key request.
    EXPECT_EQ(Reply(outcome), (QJsonObject{{"command", "set/card"},
                                           {"state", "accepted"},
                                           {"position", 7},
                                           {"request", "phone-3"}}));
    // The reply is built from the outcome as it stands at the call, so the same outcome serves for
    // the later answer once its state is changed.
    outcome.State = CommandState::Taken;
    EXPECT_EQ(Reply(outcome).value("state"), "taken");

    // With no position and no id in the command, both keys are left out instead of being sent
    // empty.
    EXPECT_EQ(Reply(ApplySiteCommand(*main, "reload", "{}")),
              (QJsonObject{{"command", "reload"}, {"state", "accepted"}}));

    // A delete where the card was never read: sent all the same, and the sender is told.
    main->Users[9].ReadPending = 1;
    outcome = ApplySiteCommand(*main, "set/card", R"({"position": 9, "card": ""})");
    EXPECT_EQ(Reply(outcome).value("note"),
              "position 9 not read yet: whatever card the door holds there is deleted");
    // The note is only a warning: the delete is still marked for sending.
    EXPECT_EQ(main->Users[9].SendPending, 1);
    // A refusal can be made without a record, here for a controller that isn't known. The id keeps
    // its JSON type, so the number 4 comes back as a number.
    EXPECT_EQ(Reply(RefuseSiteCommand("resend", QJsonValue(4), "unknown controller")),
              (QJsonObject{{"command", "resend"},
                           {"state", "refused"},
                           {"reason", "unknown controller"},
                           {"request", 4}}));
}

} // namespace
