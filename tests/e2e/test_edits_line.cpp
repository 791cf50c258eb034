#include "LineFixture.h"

#include "data/CardCode.h"
#include "data/RecordEdit.h"
#include "data/UsersEdit.h"

#include <memory>

namespace {

using EditsLine = LineTest;

// A new system file reads all 512 positions and the door settings. A card and a door value
// edited before those reads are done reach tarvik-sim's memory, and each edit is answered
// taken only when the memory holds it.
TEST_F(EditsLine, EditsMadeWhileTheReadsArePendingAreTakenOnceTheControllerHoldsThem) {
    startSim({"00AB", "--card", "00AB:400:0C:00400"});
    ASSERT_EQ(sim->command(QStringLiteral("settings 00AB 5 10 30 1 0x41")), "ok");
    startEngine();
    // With reads waiting the next step follows at once: the line holds still once the record is
    // loaded, so that the edits come while the reads are pending.
    QObject::connect(comms, &TfrmComms::recordLoaded, session.get(), [this] { session->Pause(); });
    ASSERT_TRUE(runUntil([&] { return comms->ServedSerial().has_value(); }));
    ASSERT_EQ(rec->ReadConfPending, 1);
    ASSERT_EQ(rec->Users[400].ReadPending, 1);

    TEditDesk& desk = session->Edits();
    const std::uint32_t card = CardFromText("AB:00042", CardTextMode::Strict);
    auto users = std::make_unique<TUsersEdit>();
    TakeUsers(*users, desk.RecordOf(0x00AB));
    users->Work.Users[400].Card = card;
    users->SendSet[400] = true;
    auto work = std::make_unique<TSystemRec>(desk.RecordOf(0x00AB));
    const auto base = std::make_unique<TSystemRec>(*work);
    work->DUT = 7;

    std::map<std::uint64_t, SimDump> heldWhenTaken;
    QObject::connect(&desk, &TEditDesk::answered, [&](const TEditAnswer& a) {
        if (a.State == EditState::Taken)
            heldWhenTaken[a.Id] = sim->dump("00AB");
    });
    const TEditAnswer cardEdit = desk.Edit(0x00AB, UsersEditOf(*users));
    const TEditAnswer doorEdit = desk.Edit(0x00AB, CtrlEditOf(*base, *work));
    ASSERT_EQ(cardEdit.State, EditState::Accepted);
    ASSERT_EQ(doorEdit.State, EditState::Accepted);
    session->Start();
    ASSERT_TRUE(runUntil([&] { return heldWhenTaken.size() == 2; }));

    EXPECT_EQ(heldWhenTaken[cardEdit.Id].cards[400], card);
    EXPECT_EQ(heldWhenTaken[doorEdit.Id].dut, 7);
    EXPECT_EQ(heldWhenTaken[doorEdit.Id].dot, 10) << "the controller's own, read and kept";
    EXPECT_EQ(heldWhenTaken[doorEdit.Id].options, 0x41);
    EXPECT_EQ(rec->Users[400].Card, card);
}

} // namespace
