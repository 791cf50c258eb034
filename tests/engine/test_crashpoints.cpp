#include "SessionFixture.h"

#include "data/CardCode.h"
#include "data/RecordEdit.h"
#include "data/UsersEdit.h"
#include "support/CutDisk.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// A thread of the program's other than the line's (the broker's, say), kept for the whole test.
class OtherThread {
public:
    OtherThread() : m_thread([this] { loop(); }) {}
    ~OtherThread() {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }
    void Run(std::function<void()> job) {
        std::unique_lock lock(m_mutex);
        m_job = std::move(job);
        m_cv.notify_all();
        m_cv.wait(lock, [this] { return !m_job; });
    }

private:
    void loop() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_cv.wait(lock, [this] { return m_stop || m_job; });
            if (m_stop)
                return;
            m_job();
            m_job = nullptr;
            m_cv.notify_all();
        }
    }
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::function<void()> m_job;
    bool m_stop = false;
    std::thread m_thread;
};

// The kept edits cut at every step that changes the Systems folder, once as a kill and once as a
// power cut, then the program started again on what the disk holds. Whatever the step, every
// edit answered accepted, waiting or taken ends on the controller in answer order, and nothing
// that nobody gave (a door value the record never read) reaches it.
class CrashPointTest : public LineSessionTest {
public:
    struct Given {
        std::function<TRecordEdit(CrashPointTest&)> edit;
        bool otherThread;
        int field; // what it sets on the door
        std::uint32_t value;
    };
    enum Field { Card5, Card6, Unlock };

    TEditDesk& desk() { return session->Edits(); }

    TRecordEdit card(int p, std::uint32_t value) {
        auto e = std::make_unique<TUsersEdit>();
        TakeUsers(*e, desk().RecordOf(0x00AB));
        if (value == 0) {
            DeleteUserCard(*e, p);
        } else {
            e->Work.Users[p].Card = value;
            e->SendSet[static_cast<std::size_t>(p)] = true;
        }
        return UsersEditOf(*e);
    }
    TRecordEdit unlock(std::uint8_t dut) {
        const auto base = std::make_unique<TSystemRec>(desk().RecordOf(0x00AB));
        auto work = std::make_unique<TSystemRec>(*base);
        work->DUT = dut;
        return CtrlEditOf(*base, *work);
    }

    // Steps of the line until it has nothing left to send.
    void run(int ticks) {
        for (int i = 0; i < ticks; ++i) {
            if (i > 30 && Rec().Online != 0 && comms->Busy() == 0)
                break;
            session->Tick();
            QCoreApplication::processEvents();
        }
        session->WaitForSaves();
        QCoreApplication::processEvents();
    }

    EditState give(const Given& g) {
        const TRecordEdit e = g.edit(*this);
        TEditAnswer a;
        if (g.otherThread)
            other.Run([&] { a = desk().Edit(0x00AB, e); });
        else
            a = desk().Edit(0x00AB, e);
        QCoreApplication::processEvents();
        session->WaitForSaves();
        ids.push_back(a.Id);
        states[a.Id] = a.State;
        return a.State;
    }

    // The site's day: two edits for a controller not found yet (it has no system file), then it
    // comes, then a revoke from the window and a card from the broker.
    void day() {
        QObject::connect(&desk(), &TEditDesk::answered,
                         [this](const TEditAnswer& a) { states[a.Id] = a.State; });
        ctrl.silent = true;
        run(20);
        give(given[0]);
        give(given[1]);
        ctrl.silent = false;
        run(600);
        give(given[2]);
        give(given[3]);
        run(600);
        try {
            session->SaveAll();
        } catch (const std::exception&) {
            // killed
        }
    }

    // The controller as it held out the crash; the program started again.
    void restart() {
        const AnsweringController held = ctrl;
        start(work);
        ctrl = held;
        run(600);
    }

    static bool Answered(EditState s) {
        return s == EditState::Accepted || s == EditState::Waiting || s == EditState::Taken;
    }

    // What the door may hold of one field: the value of the last edit answered, or that of an
    // edit after it that was never answered (the crash came during its append).
    std::set<std::uint32_t> allowed(int field, std::uint32_t before) const {
        std::set<std::uint32_t> ok{before};
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (given[i].field != field)
                continue;
            const auto s = states.find(ids[i]);
            if (s != states.end() && Answered(s->second))
                ok = {given[i].value};
            else
                ok.insert(given[i].value);
        }
        return ok;
    }

    const std::uint32_t kOld = CardFromText("0C:00001", CardTextMode::Strict);
    const std::uint32_t kGiven = CardFromText("AB:00042", CardTextMode::Strict);
    const std::uint32_t kOther = CardFromText("AB:00043", CardTextMode::Strict);
    const std::vector<Given> given = {
        {[this](CrashPointTest& t) { return t.card(5, kGiven); }, true, Card5, kGiven},
        {[](CrashPointTest& t) { return t.unlock(7); }, true, Unlock, 7},
        {[](CrashPointTest& t) { return t.card(5, 0); }, false, Card5, 0},
        {[this](CrashPointTest& t) { return t.card(6, kOther); }, true, Card6, kOther},
    };
    OtherThread other;
    std::vector<std::uint64_t> ids;
    std::map<std::uint64_t, EditState> states;
};

TEST_F(CrashPointTest, EveryAnsweredEditReachesTheDoorWhereverTheProgramStops) {
    // Syncs cost nothing in memory, and the runs are many.
    QTemporaryDir memory(QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                             ? QStringLiteral("/dev/shm/tarvik-crash-XXXXXX")
                             : QDir::tempPath() + QStringLiteral("/tarvik-crash-XXXXXX"));
    ASSERT_TRUE(memory.isValid());
    start(memory.path());
    int steps = 0;
    {
        ctrl.cards[5] = kOld;
        CutDisk disk(work + QStringLiteral("/Systems"));
        day();
        steps = disk.Steps();

        EXPECT_EQ(ctrl.cards[5], 0u);
        EXPECT_EQ(ctrl.cards[6], kOther);
        EXPECT_EQ(ctrl.settings[0], 7);
    }
    ASSERT_GT(steps, 20) << "the day makes the steps the cut is to stop at";
    for (const bool power : {false, true}) {
        for (int stop = 0; stop < steps; ++stop) {
            SCOPED_TRACE((power ? "power cut before step " : "killed before step ") +
                         std::to_string(stop));
            session.reset();
            QDir(work).removeRecursively();
            start(work);
            ctrl.cards[5] = kOld;
            ids.clear();
            states.clear();
            {
                CutDisk disk(work + QStringLiteral("/Systems"), stop);
                day();
                ASSERT_TRUE(disk.Dead());
                session.reset();
                if (power)
                    disk.Cut();
            }
            restart();
            EXPECT_TRUE(allowed(Card5, kOld).count(ctrl.cards[5])) << ctrl.cards[5];
            const std::uint32_t six = ctrl.cards.count(6) != 0 ? ctrl.cards[6] : 0;
            EXPECT_TRUE(allowed(Card6, 0).count(six)) << six;
            EXPECT_TRUE(allowed(Unlock, 5).count(ctrl.settings[0])) << int(ctrl.settings[0]);
            // Nothing given, nothing changed: the values the record had not read yet.
            EXPECT_EQ(ctrl.settings[1], 10);
            EXPECT_EQ(ctrl.settings[2], 30);
            EXPECT_EQ(ctrl.settings[3], 1);
            EXPECT_EQ(ctrl.settings[4], 0x41);
        }
    }
}

} // namespace
