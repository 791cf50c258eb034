/*
 * Runs a TLineSession on a TLineThread against a scripted controller while the test's own thread
 * gives it twenty card edits. The session is built, started, stopped and destroyed inside
 * line.Run; in between, this thread uses only its edit desk. Answers come back as signals, and the
 * test ends by comparing the controller's cards.
 */
#include "SessionFixture.h"

#include "data/CardCode.h"
#include "data/RecordEdit.h"
#include "data/UsersEdit.h"
#include "engine/LineThread.h"
#include "support/RunUntil.h"

#include <map>
#include <memory>

namespace {

// The session on a thread of its own, as the program runs it, on a scripted line: edits come
// from this thread while the line steps. (The thread sanitizer runs these: they start no
// process.)
TEST(LineThreadSession, EditsFromAnotherThreadReachTheControllerAndAreReadBack) {
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("Systems"));
    StoreKnownController(dir.path(), 0x00AB);
    FixedClock clock{QDateTime(QDate(2025, 3, 14), QTime(10, 0, 0))};
    AnsweringController ctrl;
    Shown shown;
    QObject receiver;
    std::unique_ptr<TLineSession> session;
    const std::uint32_t card = CardFromText("AB:00042", CardTextMode::Strict);
    {
        TLineThread line;
        line.Run([&] {
            auto l = std::make_unique<FakeLine>();
            l->responder = [&ctrl](FakeLine& fl, const ByteString& frame) {
                ctrl.answer(fl, frame);
            };
            // Created here rather than on the test's thread because a QObject belongs to the
            // thread that makes it, and its timers must be started and stopped there.
            session = std::make_unique<TLineSession>(clock, dir.path(), kDefaultDailyClockTime);
            session->UsePort(std::move(l));
            std::array<std::uint16_t, 32> serials{};
            serials[0] = 0x00AB;
            session->SetControllers(serials);
            session->ServeSelected(shown);
            session->Select(0);
            session->Start();
        });
        TEditDesk& desk = session->Edits();
        // Edits wait for the load, since one given earlier could be answered Waiting instead of
        // the Accepted asserted below.
        ASSERT_TRUE(RunUntil([&] { return desk.Loaded(0x00AB); }, 10000));

        std::map<std::uint64_t, int> taken; // id, position
        std::map<std::uint64_t, int> sent;
        // The receiver lives on the test's thread, so a signal emitted on the line's thread is
        // queued to it. Both maps are therefore touched by one thread and need no lock.
        QObject::connect(&desk, &TEditDesk::answered, &receiver, [&](const TEditAnswer& a) {
            if (a.State == EditState::Taken)
                taken[a.Id] = sent[a.Id];
        });
        for (int p = 10; p < 30; ++p) {
            auto users = std::make_unique<TUsersEdit>();
            TakeUsers(*users, desk.RecordOf(0x00AB));
            users->Work.Users[p].Card = card;
            users->SendSet[static_cast<std::size_t>(p)] = true;
            const TEditAnswer a = desk.Edit(0x00AB, UsersEditOf(*users));
            ASSERT_EQ(a.State, EditState::Accepted);
            sent[a.Id] = p;
            EXPECT_EQ(desk.RecordOf(0x00AB).Users[p].Card, card) << "shown at once";
        }
        ASSERT_TRUE(RunUntil([&] { return taken.size() == sent.size(); }, 20000));
        line.Run([&] {
            session->Stop();
            session.reset();
        });
    }
    // Read only now, when the session that drove the controller is gone.
    for (int p = 10; p < 30; ++p)
        EXPECT_EQ(ctrl.cards[p], card) << p;
}

} // namespace
