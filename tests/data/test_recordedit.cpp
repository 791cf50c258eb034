/*
 * Checks the text form in which edits wait for a controller: written out, parsed back and applied
 * to a record. An edit opens with its id, lists its changes line by line and closes with end. That
 * closing line decides what is complete, so an unfinished tail is dropped, while a missing end
 * before another edit is an error.
 */
#include "data/IoError.h"
#include "data/RecordEdit.h"
#include "support/KnownController.h"

#include <gtest/gtest.h>

namespace {

// What waits on disk for a controller comes back as it was written, and applies as it would
// have at once.
TEST(WaitingEdits, TextKeepsEveryEditAndItsId) {
    auto base = ZeroRecord();
    auto work = ZeroRecord();
    work->Users[7].Card = 0xAB002A01;
    // Stored as it is, the line break would split a line of the text form; it has to come back
    // unchanged.
    work->Users[7].Name.set("Ann;\n|x");
    work->DUT = 9;
    work->InArea.set("Hall");
    work->Serial = 0x1A2B;
    TRecordEdit a = ChangesOf(*base, *work);
    // 511 is the last position, so the upper end of the range is covered too.
    a.Sends[7] = a.Sends[511] = true;
    a.Reads[0] = true;
    a.Serial = 0x1A2B;
    // The empty second edit must keep its place and id as well.
    const std::vector<TWaitingEdit> edits = {{17, a}, {18, TRecordEdit{}}};

    const auto back = ParseWaitingEdits(WaitingEditsText(edits), QStringLiteral("x.edits"));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].Id, 17u);
    EXPECT_EQ(back[0].Edit, a);
    EXPECT_EQ(back[1].Id, 18u);
    EXPECT_TRUE(back[1].Edit.Empty());

    // An append cut short is left out; what came before it stands.
    const std::string torn = WaitingEditsText(edits) + "edit 19\nfield 0 41";
    EXPECT_EQ(ParseWaitingEdits(torn, QStringLiteral("x.edits")).size(), 2u);

    auto applied = ZeroRecord();
    const TEditMarks marks = ApplyRecordEdit(*applied, back[0].Edit);
    EXPECT_EQ(applied->Users[7].Card, 0xAB002A01u);
    EXPECT_EQ(applied->Users[7].Name.str(), "Ann;\n|x");
    EXPECT_EQ(applied->Users[7].SendPending, 1);
    EXPECT_EQ(applied->Users[0].ReadPending, 1);
    EXPECT_EQ(applied->SetConfLoPending, 1) << "a door value that differs is sent";
    // InArea changed as well, but DUT is the only door value reported.
    EXPECT_EQ(marks.Door, kDoorDUT);
    EXPECT_TRUE(marks.SerialTyped);
    EXPECT_EQ(applied->Serial, 0) << "a typed serial only asks for identification";
}

TEST(WaitingEdits, DamagedTextNamesTheFileAndLine) {
    // A field line holds an offset and two hex digits for each byte. Offset 67928 is already past
    // the record, 4142 at 67927 is two bytes with the second past it, and a lone 4 is half a byte.
    const struct {
        const char* text;
        const char* why;
    } cases[] = {
        {"field 0 41\nend\n", "line 1: text outside an edit"},
        {"edit 1\nfield 0 41\nedit 2\nend\n", "line 3: an edit without its end"},
        {"edit 1\nfield 67928 41\nend\n", "line 2: a field outside the record"},
        {"edit 1\nfield 67927 4142\nend\n", "a field outside the record"},
        {"edit 1\nfield 0 4\nend\n", "a field outside the record"},
        {"edit 1\nsend 1 512\nend\n", "a position outside 0 to 511"},
        {"edit 1\nsend 1 x\nend\n", "a position that is not a number"},
        {"edit 1\nserial 65536\nend\n", "a serial outside 0 to FFFF"},
        {"edit x\nend\n", "an edit without its id"},
        {"edit 1\nwhat\nend\n", "an unknown line"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            ParseWaitingEdits(c.text, QStringLiteral("Systems/00AB.edits"));
            ADD_FAILURE() << "taken";
        } catch (const IoError& e) {
            const std::string what = e.what();
            // Searching backwards from position 0 can match only at the start, so the file name
            // has to come first.
            EXPECT_EQ(what.rfind("Systems/00AB.edits: ", 0), 0u) << what;
            EXPECT_NE(what.find(c.why), std::string::npos) << what;
        }
    }
}

} // namespace
