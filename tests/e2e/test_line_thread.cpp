#include "LineFixture.h"

#include "data/CardCode.h"
#include "data/RecordEdit.h"
#include "data/UsersEdit.h"
#include "net/logger/SiteRun.h"

#include <QFileInfo>
#include <QObject>
#include <QThread>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// The line on a thread of its own, as the program runs it; edits come from this thread as the
// broker link and the windows send them.
class LineThreadTest : public LineTest {
protected:
    void startRun() {
        run =
            std::make_unique<TSiteRun>(clock, dir.path(), kDefaultDailyClockTime, LineThread::Own);
        TLineSession& s = run->Session();
        QObject::connect(&s, &TLineSession::errorReport, &receiver,
                         [this](const QString& m) { errors << m; });
        IDrainOutput& shown = run->OutputFor(drained, receiver);
        run->OnLine([&] {
            s.Open();
            std::array<std::uint16_t, 32> serials{};
            serials[0] = 0x00AB;
            s.SetControllers(serials);
            s.ServeSelected(shown);
            s.Select(0);
        });
        run->Start();
    }

    TRecordEdit cardAt(int position, std::uint32_t card) {
        auto users = std::make_unique<TUsersEdit>();
        TakeUsers(*users, run->Session().Edits().RecordOf(0x00AB));
        users->Work.Users[static_cast<std::size_t>(position)].Card = card;
        users->SendSet[static_cast<std::size_t>(position)] = true;
        return UsersEditOf(*users);
    }

    QObject receiver;
    std::unique_ptr<TSiteRun> run;
};

// A burst of edits while events arrive: each is answered accepted by the call itself, every one
// is answered taken only when tarvik-sim's memory holds its card, and every event the controller
// handed over is in the log.
TEST_F(LineThreadTest, EditsFromAnotherThreadAreAnsweredAtOnceAndEveryOneReachesTheController) {
    startSim({"00AB"});
    startRun();
    TEditDesk& desk = run->Session().Edits();
    ASSERT_TRUE(runUntil([&] { return desk.Loaded(0x00AB); }));

    std::map<std::uint64_t, SimDump> heldWhenTaken;
    QObject::connect(&desk, &TEditDesk::answered, &receiver, [&](const TEditAnswer& a) {
        if (a.State == EditState::Taken)
            heldWhenTaken[a.Id] = sim->dump("00AB");
    });
    ASSERT_EQ(sim->command(QStringLiteral("events 00AB 60")), "ok");
    constexpr int kEdits = 40;
    std::map<std::uint64_t, std::pair<int, std::uint32_t>> sent;
    for (int p = 0; p < kEdits; ++p) {
        const std::uint32_t card =
            CardFromText("AB:00" + std::to_string(100 + p), CardTextMode::Strict);
        const TEditAnswer a = desk.Edit(0x00AB, cardAt(p * 7, card));
        ASSERT_EQ(a.State, EditState::Accepted) << a.Reason.toStdString();
        sent[a.Id] = {p * 7, card};
    }
    ASSERT_TRUE(runUntil([&] { return heldWhenTaken.size() == sent.size(); }));
    for (const auto& [id, what] : sent)
        EXPECT_EQ(heldWhenTaken[id].cards[what.first], what.second) << "position " << what.first;
    const auto& [lastPosition, lastCard] = sent.rbegin()->second;
    EXPECT_EQ(desk.RecordOf(0x00AB).Users[static_cast<std::size_t>(lastPosition)].Card, lastCard);

    ASSERT_TRUE(runUntil([&] {
        const SimDump d = sim->dump("00AB");
        return d.in == d.out;
    }));
    run->Stop();
    QByteArray logged;
    for (const QFileInfo& f : QDir(path("Logs/00AB")).entryInfoList({"*.log"}, QDir::Files))
        logged += readFile("Logs/00AB/" + f.fileName());
    EXPECT_EQ(logged.count("\r\n"), 60);
    EXPECT_EQ(QDir(path("Systems")).entryList({"00AB.*"}, QDir::Files),
              (QStringList{"00AB.held", "00AB.sdf"}))
        << "every kept edit was saved with the record";
    EXPECT_EQ(errors, QStringList());
}

// A card given from another thread before the controller was ever found waits on disk; once
// the controller answers, the edit is accepted and then taken only when tarvik-sim's memory
// holds the card.
TEST_F(LineThreadTest, AnEditForAControllerNotFoundYetIsTakenOnceTheControllerHoldsIt) {
    startSim({"00AB"});
    ASSERT_EQ(sim->command(QStringLiteral("mute 00AB")), "ok");
    startRun();
    TEditDesk& desk = run->Session().Edits();
    std::vector<std::pair<EditState, std::uint32_t>> later; // state, card 9 in the memory
    QObject::connect(&desk, &TEditDesk::answered, &receiver, [&](const TEditAnswer& a) {
        later.emplace_back(a.State, sim->dump("00AB").cards[9]);
    });
    const std::uint32_t card = CardFromText("AB:00099", CardTextMode::Strict);
    const TEditAnswer first = desk.Edit(0x00AB, cardAt(9, card));
    ASSERT_EQ(first.State, EditState::Waiting) << first.Reason.toStdString();

    ASSERT_EQ(sim->command(QStringLiteral("unmute 00AB")), "ok");
    ASSERT_TRUE(runUntil([&] { return !later.empty() && later.back().first == EditState::Taken; }));
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(later[0].first, EditState::Accepted);
    EXPECT_EQ(later[1].second, card);
}

// The line held up (a long exchange, a slow disk): the edits kept for a controller are bounded,
// the one beyond is refused as busy and changes nothing, and those kept are all taken in once
// the line goes on.
TEST_F(LineThreadTest, EditsBeyondWhatTheLineCanTakeInAreRefusedAsBusy) {
    startSim({"00AB"});
    startRun();
    TEditDesk& desk = run->Session().Edits();
    ASSERT_TRUE(runUntil([&] { return desk.Loaded(0x00AB); }));
    std::atomic<bool> held{true};
    QMetaObject::invokeMethod(
        &run->Session(),
        [&held] {
            while (held)
                QThread::msleep(1);
        },
        Qt::QueuedConnection);
    const std::uint32_t card = CardFromText("AB:00077", CardTextMode::Strict);
    const TRecordEdit edit = cardAt(3, card);
    for (std::size_t i = 0; i < TEditJournal::kMaxEdits; ++i)
        ASSERT_EQ(desk.Edit(0x00AB, edit).State, EditState::Accepted) << i;
    const TEditAnswer busy = desk.Edit(0x00AB, cardAt(4, card));
    EXPECT_EQ(busy.State, EditState::Refused);
    EXPECT_EQ(busy.Reason, QStringLiteral("busy"));
    held = false;
    ASSERT_TRUE(runUntil([&] { return sim->dump("00AB").cards[3] == card; }));
    EXPECT_EQ(desk.RecordOf(0x00AB).Users[4].Card, 0u);
    EXPECT_EQ(sim->dump("00AB").cards.count(4), 0u);
}

} // namespace
