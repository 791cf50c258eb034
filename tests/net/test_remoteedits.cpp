/*
 * Checks that an edit sent to the logger as a JSON command changes a controller record exactly as
 * the same edit applied locally. Two copies of one record are changed alike, as if the engine had
 * worked on while the dialog was open. One copy takes the edit directly through ApplyUserRows or
 * ApplyCtrlEdit; the other takes it through ApplySiteCommand, from the command built by
 * UsersCommand or SettingsCommand. The copies are then compared byte by byte.
 */
#include "data/CardCode.h"
#include "data/CtrlEdit.h"
#include "data/UsersEdit.h"
#include "net/client/RemoteEdits.h"
#include "net/logger/SiteCommand.h"

#include "support/KnownController.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

// QJsonObject keeps its keys sorted, so the text can be compared with a literal whose keys are in
// alphabetical order.
QByteArray Compact(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// The state before the edit. The expected commands rest on these values, since only differences
// from them are sent.
std::unique_ptr<TSystemRec> Record() {
    auto rec = ZeroRecord();
    rec->Name.set("Front door");
    rec->Users[3].Card = CardFromText("AB:00003", CardTextMode::Strict);
    rec->Users[7].Card = CardFromText("AB:00007", CardTextMode::Strict);
    rec->Users[7].Name.set("Ann");
    rec->DUT = 5;
    rec->Options = 0x05;
    rec->InArea.set("Hall");
    return rec;
}

} // namespace

// The grid as a showing fills it.
std::vector<TUserRow> Rows(const TSystemRec& rec) {
    // One row per position, including the empty ones, so that a row's index is the user's
    // position.
    std::vector<TUserRow> rows(kUserCount);
    for (std::size_t p = 0; p < rows.size(); ++p) {
        const TUserRec& u = rec.Users[p];
        rows[p] = {CardToText(u.Card), u.Name.str(), u.Udf1.str(), u.Udf2.str(), u.Udf3.str()};
    }
    return rows;
}

TEST(RemoteEdits, TheUsersOkSentAndMergedByTheLoggerLeavesTheRecordAsTheLocalOkDoes) {
    struct Case {
        const char* what;
        std::function<void(TUsersEdit&, std::vector<TUserRow>&)> edit;
        // Null stands for the case with all 512 positions, where only the count and the last entry
        // are checked.
        const char* positions; // the command's "positions", compact JSON
    };
    const Case cases[] = {
        {"nothing", [](TUsersEdit&, std::vector<TUserRow>&) {}, "[]"},
        {"a new card and a name",
         [](TUsersEdit&, std::vector<TUserRow>& rows) {
             rows[9].Card = "0C:00042";
             rows[7].Name = "Ann Lee";
         },
         R"([{"name":"Ann Lee","position":7},{"card":"0C:00042","position":9,"send":true}])"},
        {"a deleted card is an empty text, sent",
         [](TUsersEdit& e, std::vector<TUserRow>& rows) {
             // The mark in the edit and the emptied text in the row belong together; the command
             // carries both, as "send" and as an empty card.
             DeleteUserCard(e, 3);
             rows[3].Card.clear();
         },
         R"([{"card":"","position":3,"send":true}])"},
        {"texts beyond ASCII go as UTF-8 from the record's code page",
         [](TUsersEdit&, std::vector<TUserRow>& rows) { rows[0].Udf3 = "M\xfcller"; },
         "[{\"position\":0,\"udf3\":\"M\xc3\xbcller\"}]"},
        {"Re-Load marks every position, with nothing else",
         [](TUsersEdit& e, std::vector<TUserRow>&) { MarkAllForReading(e); }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto base = Record();
        auto edit = std::make_unique<TUsersEdit>();
        TakeUsers(*edit, *base);
        std::vector<TUserRow> rows = Rows(*base);
        c.edit(*edit, rows);
        // Meanwhile the engine moved on in the main record, on both sides.
        auto local = std::make_unique<TSystemRec>(*base);
        local->BufIn = 17;
        // Position 7 is also the one whose name a case edits. Its row still has the old, empty
        // text here, so a side that wrote back the whole row would lose "Sales" and differ from
        // the other.
        local->Users[7].Udf1.set("Sales");
        local->Users[3].SendPending = 0;
        auto remote = std::make_unique<TSystemRec>(*local);
        // Must come before UsersCommand, which gets only the edit: the changed row texts reach it
        // through this call.
        ApplyUserRows(*local, *edit, rows);

        const QJsonObject command = UsersCommand(*edit);
        const QJsonArray positions = command.value("positions").toArray();
        if (c.positions != nullptr) {
            EXPECT_EQ(QJsonDocument(positions).toJson(QJsonDocument::Compact),
                      QByteArray(c.positions));
        } else {
            ASSERT_EQ(positions.size(), kUserCount);
            EXPECT_EQ(Compact(positions.last().toObject()), R"({"position":511,"read":true})");
        }
        if (positions.isEmpty())
            continue; // nothing is sent
        const CommandOutcome out = ApplySiteCommand(*remote, "set/users", Compact(command));
        ASSERT_EQ(out.State, CommandState::Accepted) << out.Reason.toStdString();
        // Covers the whole record, so a stray change outside the edited fields fails as well.
        EXPECT_EQ(std::memcmp(local.get(), remote.get(), sizeof(TSystemRec)), 0);
    }
}

TEST(RemoteEdits, SettingsSentAndMergedByTheLoggerLeaveTheRecordAsTheLocalOkDoes) {
    struct Case {
        const char* what;
        std::function<void(TSystemRec&)> edit;
        const char* command;
    };
    const Case cases[] = {
        {"nothing", [](TSystemRec&) {}, "{}"},
        {"a door time and one option bit",
         [](TSystemRec& w) {
             // Options goes from 0x05 to 0x04. Only bit 0 changes, so the command names one option
             // and leaves out the one still set.
             w.DUT = 7;
             w.Options = 0x04;
         },
         R"({"relock-door":false,"unlock":7})"},
        {"the name and the areas",
         [](TSystemRec& w) {
             w.Name.set("Back door");
             w.InArea.set("Yard");
             w.OutArea.set("Street");
         },
         R"({"in-area":"Yard","name":"Back door","out-area":"Street"})"},
        {"every door byte and option",
         [](TSystemRec& w) {
             w.DUT = 1;
             w.DOT = 2;
             w.AT = 3;
             w.ICS = 4;
             // The complement of 0x05, so all eight option bits change: six turn on and two turn
             // off.
             w.Options = 0xFA;
         },
         R"({"alarm":3,"cm-no":true,"inv-card":4,"inverted-alarm":false,"inverted-lock":true,)"
         R"("open":2,"open-reading":true,"relock-door":false,"relock-on-opening":true,)"
         R"("rex-no":true,"unlock":1,"unlock-reading":true})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto base = Record();
        auto work = std::make_unique<TSystemRec>(*base);
        c.edit(*work);
        // Compares the edited copy with the record it was taken from and names only the fields
        // that differ. Without a difference the command is {}, which is still applied below and
        // has to be accepted.
        const QByteArray command = Compact(SettingsCommand(*base, *work));
        EXPECT_EQ(command, QByteArray(c.command));

        // Meanwhile the engine moved on in the main record, on both sides.
        auto local = std::make_unique<TSystemRec>(*base);
        // Neither change is in the edited copy. Copying that over the record as a whole would set
        // BufIn back, while the command leaves it at 17.
        local->BufIn = 17;
        local->Users[7].Name.set("Ann B.");
        auto remote = std::make_unique<TSystemRec>(*local);
        // Needs the starting record as well, to tell what the edit changed from what the engine
        // changed meanwhile.
        ApplyCtrlEdit(*local, *base, *work);
        const CommandOutcome out = ApplySiteCommand(*remote, "set/settings", command);
        ASSERT_EQ(out.State, CommandState::Accepted) << out.Reason.toStdString();
        EXPECT_EQ(std::memcmp(local.get(), remote.get(), sizeof(TSystemRec)), 0);
    }
}
