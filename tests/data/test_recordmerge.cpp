/*
 * Checks the three-way merge behind the dialogs: a listed field is copied from work to main if
 * work differs from base, and otherwise main keeps what the engine put there. The list passed in
 * limits which fields a call may touch.
 */
#include "data/RecordMerge.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

struct Records {
    std::unique_ptr<TSystemRec> main = std::make_unique<TSystemRec>();
    std::unique_ptr<TSystemRec> base;
    std::unique_ptr<TSystemRec> work;
    // Both copies are taken after main is filled, so the three records start out equal and each
    // later difference is one a test made.
    Records() {
        main->Users[3].Card = 0x0C303901;
        main->Users[3].Name.set("Ann");
        main->DUT = 5;
        base = std::make_unique<TSystemRec>(*main);
        work = std::make_unique<TSystemRec>(*main);
    }
};

TEST(RecordMerge, DialogChangesLandAndEngineChangesStay) {
    Records r;
    // The dialog's edits.
    r.work->Users[3].Name.set("Bob");
    r.work->Users[7].Card = 0x0A000101;
    r.work->DUT = 9;
    // The engine's, meanwhile: a card read, a flag cleared, the ring moved, a setting read.
    r.main->Users[3].Card = 0x0D000101;
    r.main->Users[3].ReadPending = 0;
    r.main->BufOut = 77;
    r.main->DOT = 12;

    MergeChangedFields(*r.main, *r.base, *r.work, UserDialogFields());
    EXPECT_EQ(r.main->Users[3].Name.str(), "Bob");
    EXPECT_EQ(r.main->Users[7].Card, 0x0A000101u);
    EXPECT_EQ(r.main->Users[3].Card, 0x0D000101u);
    EXPECT_EQ(r.main->BufOut, 77);
    EXPECT_EQ(r.main->DUT, 5) << "not a users-dialog field";

    // This list picks up DUT, which differs from base, and leaves DOT at 12, since the dialog did
    // not change it.
    MergeChangedFields(*r.main, *r.base, *r.work, CtrlDialogFields());
    EXPECT_EQ(r.main->DUT, 9);
    EXPECT_EQ(r.main->DOT, 12);
}

TEST(RecordMerge, AShorterTextReplacesTheWholeStringAndItsTail) {
    Records r;
    r.work->Users[3].Name.set("A");
    MergeChangedFields(*r.main, *r.base, *r.work, UserDialogFields());
    // Compares the whole field, so that bytes of Ann left behind the shorter A would show.
    EXPECT_EQ(0, std::memcmp(&r.main->Users[3].Name, &r.work->Users[3].Name,
                             sizeof r.work->Users[3].Name));
}

TEST(RecordMerge, FieldListsCoverTheEditedFieldsOnly) {
    const auto users = UserDialogFields();
    // Five fields for each of 512 positions make 2560 entries, ending with Udf3 of position 511.
    ASSERT_EQ(users.size(), 512u * 5);
    EXPECT_EQ(users.front().offset, offsetof(TSystemRec, Users));
    EXPECT_EQ(users.back().offset,
              offsetof(TSystemRec, Users) + 511 * sizeof(TUserRec) + offsetof(TUserRec, Udf3));
    for (const TFieldSpan& f : CtrlDialogFields()) {
        EXPECT_NE(f.offset, offsetof(TSystemRec, Online));
        EXPECT_NE(f.offset, offsetof(TSystemRec, BufIn));
        EXPECT_NE(f.offset, offsetof(TSystemRec, BufOut));
        EXPECT_NE(f.offset, offsetof(TSystemRec, ReadConfPending));
    }
}

} // namespace
