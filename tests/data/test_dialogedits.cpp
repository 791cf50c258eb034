/*
 * Checks that OK in the users or controller dialog carries over just what the operator changed,
 * while the engine goes on changing the same main record. A showing starts by copying the record,
 * the operator works on that copy and on the grid's rows, and OK writes what differs from the
 * state at the start. The table tests play both sides in that order: copy, operator, engine, OK.
 * The wanted record is built from main as the engine left it and compared with the result byte by
 * byte.
 */
#include "data/CardCode.h"
#include "data/CtrlEdit.h"
#include "data/UsersEdit.h"

#include "support/KnownController.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Comparing the whole record also catches a write to a field that no case mentions.
bool Same(const TSystemRec& a, const TSystemRec& b) {
    return std::memcmp(&a, &b, sizeof(TSystemRec)) == 0;
}

// The grid as a showing fills it from its copy.
std::vector<TUserRow> RowsOf(const TSystemRec& rec) {
    std::vector<TUserRow> rows(kUserCount);
    for (int p = 0; p < kUserCount; ++p) {
        const TUserRec& u = rec.Users[p];
        rows[p] = {CardToText(u.Card), u.Name.str(), u.Udf1.str(), u.Udf2.str(), u.Udf3.str()};
    }
    return rows;
}

// Position 5 holds a card; every position is still to be read and sent when the showing
// begins (an import or Re-Send not yet done by the engine).
std::unique_ptr<TSystemRec> PendingRecord() {
    auto rec = ZeroRecord();
    for (auto& u : rec->Users)
        u.SendPending = u.ReadPending = 1;
    rec->Users[5].Card = 0x0C000501;
    rec->Users[5].Name.set("Ann");
    return rec;
}

// What the operator does in one showing, on the copy and on the grid's rows.
using UsersAction = std::function<void(TUsersEdit&, std::vector<TUserRow>&)>;

TEST(UsersEdit, FlagsTheShowingSetReachTheMainRecordWhatTheEngineDidMeanwhile) {
    struct Case {
        const char* what;
        UsersAction act;
        std::function<void(TSystemRec&)> expect; // on the main record as the engine left it
    };
    const std::vector<Case> table = {
        {"nothing", [](TUsersEdit&, std::vector<TUserRow>&) {}, [](TSystemRec&) {}},
        {"a card typed",
         [](TUsersEdit&, std::vector<TUserRow>& rows) { rows[5].Card = "0A:00008"; },
         [](TSystemRec& r) {
             // 0A:00008 is facility 0A, number 8 and flags 01; a changed card is marked for
             // sending.
             r.Users[5].Card = 0x0A000801;
             r.Users[5].SendPending = 1;
         }},
        {"Delete on the card cell",
         [](TUsersEdit& e, std::vector<TUserRow>& rows) {
             // Deleting takes two steps, a call on the edit and an emptied cell. The result is
             // card 0 with a send pending.
             DeleteUserCard(e, 5);
             rows[5].Card.clear();
         },
         [](TSystemRec& r) {
             r.Users[5].Card = 0;
             r.Users[5].SendPending = 1;
         }},
        {"Delete on the name cell: the card stays as read and is not sent again",
         [](TUsersEdit&, std::vector<TUserRow>& rows) { rows[5].Name.clear(); },
         [](TSystemRec& r) { r.Users[5].Name.set(""); }},
        {"Delete on a position without a card",
         [](TUsersEdit& e, std::vector<TUserRow>&) { DeleteUserCard(e, 6); }, [](TSystemRec&) {}},
        {"Re-Send", [](TUsersEdit& e, std::vector<TUserRow>&) { MarkAllForSending(e); },
         [](TSystemRec& r) {
             // The operator asked for these marks, so they have to be set again although the
             // engine has cleared the ones from the start.
             for (auto& u : r.Users)
                 u.SendPending = 1;
         }},
        {"Re-Load", [](TUsersEdit& e, std::vector<TUserRow>&) { MarkAllForReading(e); },
         [](TSystemRec& r) {
             for (auto& u : r.Users)
                 u.ReadPending = 1;
         }},
        {"texts only: cut to 30, nothing to send",
         [](TUsersEdit&, std::vector<TUserRow>& rows) {
             // Forty characters go in and thirty are kept; a changed text raises no send mark.
             rows[5].Name = std::string(40, 'x');
             // E9 is a single byte above the ASCII range and has to arrive unchanged.
             rows[9].Udf3 = "Caf\xE9";
         },
         [](TSystemRec& r) {
             r.Users[5].Name.set(std::string(30, 'x'));
             r.Users[9].Udf3.set("Caf\xE9");
         }},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.what);
        auto main = PendingRecord();
        auto edit = std::make_unique<TUsersEdit>();
        TakeUsers(*edit, *main);
        auto rows = RowsOf(edit->Work);
        c.act(*edit, rows);

        // The engine meanwhile: everything read and sent, a card read, the ring moved.
        for (auto& u : main->Users)
            u.SendPending = u.ReadPending = 0;
        // Position 6 was empty when the copy was taken, so its cell is still empty now. OK has to
        // see that the cell did not change, or it would wipe out the card just read.
        main->Users[6].Card = 0x0D000601;
        main->BufOut = 77;
        // Taken after the engine's work and before OK, so the flags it cleared stay cleared unless
        // the case sets them again.
        auto expected = std::make_unique<TSystemRec>(*main);
        c.expect(*expected);
        ApplyUserRows(*main, *edit, rows);
        EXPECT_TRUE(Same(*main, *expected));
        EXPECT_EQ(main->Users[5].SendPending, expected->Users[5].SendPending);
        EXPECT_EQ(main->Users[6].Card, 0x0D000601u);
    }
}

TEST(UsersEdit, ACardThatDoesNotConvertStopsOkAndTheRetryStillSends) {
    auto main = PendingRecord();
    auto edit = std::make_unique<TUsersEdit>();
    TakeUsers(*edit, *main);
    auto rows = RowsOf(edit->Work);
    // Position 2 converts and position 4 does not, as GH is no hex number. The comparison after
    // the throw shows that position 2 was not written either.
    rows[2].Card = "0A:00001";
    rows[4].Card = "GH:00001";
    const auto before = std::make_unique<TSystemRec>(*main);
    EXPECT_THROW(ApplyUserRows(*main, *edit, rows), ConvertError);
    EXPECT_TRUE(Same(*main, *before));

    // The engine sends position 2's old card meanwhile; the operator fixes the cell.
    main->Users[2].SendPending = 0;
    rows[4].Card = "0B:00002";
    // The failed attempt must leave position 2 counted as changed. Otherwise its new card would
    // not be sent, since the flag from the start was just cleared.
    ApplyUserRows(*main, *edit, rows);
    EXPECT_EQ(main->Users[2].Card, 0x0A000101u);
    EXPECT_EQ(main->Users[2].SendPending, 1);
    EXPECT_EQ(main->Users[4].Card, 0x0B000201u);
    EXPECT_EQ(main->Users[4].SendPending, 1);
}

// The import marks only the positions whose card it changed, so that they reach the door.
TEST(UsersEdit, ImportCommitsItsFieldsAndDropsTheShowingsMarks) {
    auto main = ZeroRecord();
    main->Users[0].Card = 0x0C000101;
    main->Users[0].SendPending = 1;
    main->Users[2].Name.set("kept");
    auto edit = std::make_unique<TUsersEdit>();
    TakeUsers(*edit, *main);
    // These marks belong to the showing. They are set so that the loop below can show that the
    // import does not carry them over: only position 0 ends up pending, for its new card.
    MarkAllForSending(*edit);
    DeleteUserCard(*edit, 0);
    main->BufOut = 12; // the engine, before the import

    // 0x0A04D201 is 0A:01234. The second row brings a name but leaves card 0 as it was, so
    // position 1 is not marked. Position 2 lies past the end of the list and keeps its name.
    ImportUsers(*main, *edit, {{0x0A04D201, "Ann", "", "", "x"}, {0, "Bo", "", "", ""}});
    EXPECT_EQ(main->Users[0].Card, 0x0A04D201u);
    EXPECT_EQ(main->Users[0].Udf3.str(), "x");
    EXPECT_EQ(main->Users[1].Name.str(), "Bo");
    EXPECT_EQ(main->Users[2].Name.str(), "kept");
    EXPECT_EQ(main->BufOut, 12);
    for (int p = 0; p < kUserCount; ++p)
        ASSERT_EQ(main->Users[p].SendPending, p == 0 ? 1 : 0) << p;

    // OK after the import, with the grid refilled from it, marks nothing.
    main->Users[0].SendPending = 0;
    // A fresh copy makes the imported card the starting point, so the refilled rows hold no change
    // and the cleared flag stays 0.
    TakeUsers(*edit, *main);
    ApplyUserRows(*main, *edit, RowsOf(edit->Work));
    EXPECT_EQ(main->Users[0].SendPending, 0);
    EXPECT_EQ(main->Users[0].Card, 0x0A04D201u);
}

TEST(CtrlEdit, OkWritesWhatTheShowingChangedAndTheFlagsItSet) {
    struct Case {
        const char* what;
        std::function<void(TSystemRec&)> dialog; // on the work copy
        std::function<void(TSystemRec&)> engine; // on the main record meanwhile
        std::function<void(TSystemRec&)> expect; // on the main record as the engine left it
        bool serialTyped = false;
    };
    // One changed time or option is enough to raise both flags.
    const auto confSent = [](TSystemRec& r) { r.SetConfLoPending = r.SetConfHiPending = 1; };
    const auto none = [](TSystemRec&) {};
    const std::vector<Case> table = {
        {"nothing", none, none, none},
        {"unlock time", [](TSystemRec& w) { w.DUT = 7; }, none,
         [&](TSystemRec& r) {
             r.DUT = 7;
             confSent(r);
         }},
        {"an option", [](TSystemRec& w) { w.Options = 0xC1; }, none,
         [&](TSystemRec& r) {
             r.Options = 0xC1;
             confSent(r);
         }},
        {"time changed and changed back", [](TSystemRec& w) { w.AT = 30; }, none, none},
        {"settings read meanwhile, none typed", none,
         [](TSystemRec& r) {
             r.DOT = 11;
             r.ReadConfPending = 0;
         },
         none},
        // A value given is taken only once it was written, whatever the record says meanwhile.
        {"a time typed that the controller turns out to hold", [](TSystemRec& w) { w.DUT = 7; },
         [](TSystemRec& r) { r.DUT = 7; },
         [&](TSystemRec& r) {
             // The main record already holds 7 here, so a comparison with it would find nothing to
             // send. What counts is the difference from base, where DUT is 5.
             r.DUT = 7;
             confSent(r);
         }},
        {"typed time beside settings read meanwhile", [](TSystemRec& w) { w.DUT = 7; },
         [](TSystemRec& r) { r.DOT = 11; },
         [&](TSystemRec& r) {
             r.DUT = 7;
             confSent(r);
         }},
        {"name and areas",
         [](TSystemRec& w) {
             w.Name.set("Back door");
             w.InArea.set("Yard");
         },
         none,
         [](TSystemRec& r) {
             r.Name.set("Back door");
             r.InArea.set("Yard");
         }},
        {"serial typed", [](TSystemRec& w) { w.Serial = 0x001A; },
         [](TSystemRec& r) { r.BufOut = 40; },
         [](TSystemRec& r) {
             // A new serial also clears Online and sets Retries to 8, and the call returns true.
             // Unlike the time above, a serial equal to the one main already holds counts as not
             // typed, as the last case shows.
             r.Serial = 0x001A;
             r.Online = 0;
             r.Retries = 8;
         },
         true},
        {"serial that discovery read meanwhile", none, [](TSystemRec& r) { r.Serial = 0x00CD; },
         none},
        {"serial typed as discovery read it", [](TSystemRec& w) { w.Serial = 0x00CD; },
         [](TSystemRec& r) { r.Serial = 0x00CD; }, none},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.what);
        auto main = ZeroRecord();
        main->Online = 1;
        main->Serial = 0x00AB;
        main->DUT = 5;
        main->DOT = 10;
        main->AT = 30;
        main->Options = 0x41;
        main->SetConfLoPending = main->SetConfHiPending = 1;
        // Base and work are copied while both flags are 1 and the engine then clears them in main,
        // so writing the copy's flags back would ask for a second send.
        const auto base = std::make_unique<TSystemRec>(*main);
        auto work = std::make_unique<TSystemRec>(*main);
        c.dialog(*work);
        // The engine meanwhile ends the send that was pending at activation.
        main->SetConfLoPending = main->SetConfHiPending = 0;
        c.engine(*main);
        auto expected = std::make_unique<TSystemRec>(*main);
        c.expect(*expected);
        EXPECT_EQ(ApplyCtrlEdit(*main, *base, *work), c.serialTyped);
        EXPECT_TRUE(Same(*main, *expected));
    }
}

} // namespace
