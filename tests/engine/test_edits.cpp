#include "SessionFixture.h"

#include "data/CardCode.h"
#include "data/RecordEdit.h"
#include "data/UsersCsv.h"
#include "data/UsersEdit.h"

#include "data/IoError.h"
#include "data/fs/FileSteps.h"

#include <QFileInfo>
#include <QSignalSpy>

#include <functional>

namespace {

// Edits through the session's door, answered against the controller's own memory.
class EditsTest : public LineSessionTest {
public:
    TEditDesk& desk() { return session->Edits(); }

    // A users-dialog showing on the record as the desk shows it, changed by `change`.
    TRecordEdit usersEdit(const std::function<void(TUsersEdit&)>& change) {
        auto e = std::make_unique<TUsersEdit>();
        TakeUsers(*e, desk().RecordOf(0x00AB));
        change(*e);
        return UsersEditOf(*e);
    }
    static void giveCard(TUsersEdit& e, int p, std::uint32_t card) {
        e.Work.Users[p].Card = card;
        e.SendSet[static_cast<std::size_t>(p)] = true;
    }
    TRecordEdit doorEdit(std::uint8_t dut) {
        const auto base = std::make_unique<TSystemRec>(desk().RecordOf(0x00AB));
        auto work = std::make_unique<TSystemRec>(*base);
        work->DUT = dut;
        return CtrlEditOf(*base, *work);
    }
    // Steps until every edit given is on the door.
    void sendAll() {
        session->Tick();
        bringOnline();
    }
    // Ticks until the record of 00AB has been made or loaded.
    void untilLoaded() {
        for (int i = 0; i < 20 && !comms->ServedSerial(); ++i)
            session->Tick();
        ASSERT_TRUE(comms->ServedSerial());
    }
    std::unique_ptr<TSystemRec> stored() {
        session->WaitForSaves();
        auto r = ZeroRecord();
        LoadSystemFile(*r, SystemFileName(work, 0x00AB));
        return r;
    }

    const std::uint32_t kOld = CardFromText("0C:00001", CardTextMode::Strict);
    const std::uint32_t kNew = CardFromText("AB:00042", CardTextMode::Strict);
};

// A revoked card for a controller that has not answered since the start: the edit waits on
// disk (also over a restart of the program), and the controller loses the card once it is
// back; only then does the edit count as taken.
TEST_F(EditsTest, AnEditForAControllerNotFoundYetWaitsAndReachesItWhenItComes) {
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "over a restart" : "in one run");
        QDir(work).removeRecursively();
        start(work);
        StoreKnownController(work, 0x00AB, [this](TSystemRec& r) {
            r.Users[5].Card = kOld;
            r.Users[5].Name.set("Ann");
        });
        ctrl.cards[5] = kOld;
        ctrl.silent = true;
        for (int i = 0; i < 30; ++i)
            session->Tick();
        ASSERT_FALSE(desk().Loaded(0x00AB));
        // What the dialogs show is the controller's file, not what the engine held before.
        EXPECT_EQ(desk().RecordOf(0x00AB).Users[5].Name.str(), "Ann");

        const TEditAnswer first =
            desk().Edit(0x00AB, usersEdit([](TUsersEdit& e) { DeleteUserCard(e, 5); }));
        EXPECT_EQ(first.State, EditState::Waiting);
        EXPECT_TRUE(first.Reason.contains(QStringLiteral("00AB")));
        EXPECT_EQ(desk().RecordOf(0x00AB).Users[5].Card, 0u) << "the dialogs show it waiting";
        if (restart) {
            start(work);
            ctrl.cards[5] = kOld;
        }
        std::vector<std::pair<EditState, std::uint32_t>> later; // state, card 5 on the door
        QObject::connect(&desk(), &TEditDesk::answered, [&](const TEditAnswer& a) {
            if (a.Id == first.Id)
                later.emplace_back(a.State, ctrl.cards[5]);
        });
        ctrl.silent = false;
        bringOnline();
        QCoreApplication::processEvents();

        EXPECT_EQ(ctrl.cards[5], 0u);
        EXPECT_EQ(stored()->Users[5].Card, 0u);
        EXPECT_FALSE(QFile::exists(path(QStringLiteral("Systems/00AB.edits"))));
        if (!restart) {
            ASSERT_EQ(later.size(), 2u);
            EXPECT_EQ(later[0].first, EditState::Accepted);
            EXPECT_EQ(later[1], std::make_pair(EditState::Taken, 0u));
        }
    }
}

// An earlier version stopped while edits were being saved with the record: the files they were
// taken from are folded into the journal at the next start, in order, before the edits that came
// after them, and the controller gets the last of each.
TEST_F(EditsTest, EditsAnEarlierVersionWasTakingInAreAppliedAtTheNextStart) {
    StoreKnownController(work, 0x00AB);
    const std::uint32_t later = CardFromText("AB:00043", CardTextMode::Strict);
    const auto write = [this](const QString& name, std::uint64_t id, const TRecordEdit& e) {
        writeFile(QStringLiteral("Systems/") + name,
                  QByteArray::fromStdString(WaitingEditsText({{id, e}})));
    };
    write(QStringLiteral("00AB.taking-7"), 7,
          usersEdit([this](TUsersEdit& e) { giveCard(e, 5, kOld); }));
    write(QStringLiteral("00AB.taking-9"), 9,
          usersEdit([this](TUsersEdit& e) { giveCard(e, 6, kNew); }));
    write(QStringLiteral("00AB.edits"), 12,
          usersEdit([later](TUsersEdit& e) { giveCard(e, 5, later); }));
    start(work);
    EXPECT_EQ(desk().RecordOf(0x00AB).Users[5].Card, later) << "the dialogs show them all";

    bringOnline();
    for (int i = 0; i < 20; ++i)
        session->Tick();
    EXPECT_EQ(ctrl.cards[5], later);
    EXPECT_EQ(ctrl.cards[6], kNew);
    EXPECT_EQ(stored()->Users[5].Card, later);
    EXPECT_EQ(QDir(path(QStringLiteral("Systems"))).entryList({"00AB.*"}, QDir::Files),
              (QStringList{"00AB.held", "00AB.sdf"}));
}

// A new system file reads every position and the door settings; an edit made before those
// reads are done is kept and sent, not overwritten by the controller's old values.
TEST_F(EditsTest, AnEditBeatsAPendingRead) {
    ctrl.cards[3] = kOld;
    untilLoaded();
    ASSERT_EQ(Rec().ReadConfPending, 1);
    ASSERT_EQ(Rec().Users[3].ReadPending, 1);
    EXPECT_EQ(desk().Edit(0x00AB, usersEdit([this](TUsersEdit& e) { giveCard(e, 3, kNew); })).State,
              EditState::Accepted);
    EXPECT_EQ(desk().Edit(0x00AB, doorEdit(7)).State, EditState::Accepted);
    bringOnline();
    EXPECT_EQ(ctrl.cards[3], kNew);
    EXPECT_EQ(Rec().Users[3].Card, kNew);
    EXPECT_EQ(ctrl.settings[0], 7);
    // The values not edited are the controller's own.
    EXPECT_EQ(Rec().DOT, 10);
    EXPECT_EQ(Rec().Options, 0x41);

    // After Re-Load too.
    desk().Edit(0x00AB, usersEdit(MarkAllForReading));
    desk().Edit(0x00AB, usersEdit([this](TUsersEdit& e) { giveCard(e, 3, kOld); }));
    session->Tick();
    bringOnline();
    EXPECT_EQ(ctrl.cards[3], kOld);
    EXPECT_EQ(Rec().Users[3].Card, kOld);
}

// Taken comes only once the controller's memory holds the edit.
TEST_F(EditsTest, TakenComesOnceTheControllerHoldsTheEdit) {
    const struct Case {
        const char* what;
        std::function<TRecordEdit(EditsTest&)> edit;
        std::function<bool(const AnsweringController&, const TSystemRec&)> held;
    } cases[] = {
        {"a card",
         [](EditsTest& t) { return t.usersEdit([&t](TUsersEdit& e) { giveCard(e, 9, t.kNew); }); },
         [this](const AnsweringController& c, const TSystemRec&) {
             return c.cards.count(9) != 0 && c.cards.at(9) == kNew;
         }},
        {"door settings", [](EditsTest& t) { return t.doorEdit(9); },
         [](const AnsweringController& c, const TSystemRec&) { return c.settings[0] == 9; }},
        {"an import",
         [](EditsTest& t) {
             return t.usersEdit([](TUsersEdit& e) {
                 TakeImport(e, ParseUsersCsv("Position;Card;Name;UDF1;UDF2;UDF3;\r\n"
                                             "0;0A:01234;Bo;;;;\r\n1;;;;;;\r\n2;0A:00002;;;;;\r\n")
                                   .Lines);
             });
         },
         [](const AnsweringController& c, const TSystemRec&) {
             return c.cards.count(0) && c.cards.at(0) == 0x0A04D201u && c.cards.count(2) &&
                    c.cards.at(2) == 0x0A000201u;
         }},
        {"Re-Send", [](EditsTest& t) { return t.usersEdit(MarkAllForSending); },
         [](const AnsweringController& c, const TSystemRec&) {
             return c.cards.size() == kUserCount;
         }},
        {"Re-Load", [](EditsTest& t) { return t.usersEdit(MarkAllForReading); },
         [](const AnsweringController& c, const TSystemRec& r) {
             return c.cards.at(4) == r.Users[4].Card;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(work).removeRecursively();
        start(work);
        bringOnline();
        ctrl.cards[4] = kOld; // changed behind the record's back: only a read finds it
        std::optional<bool> heldWhenTaken;
        const TEditAnswer a = desk().Edit(0x00AB, c.edit(*this));
        ASSERT_EQ(a.State, EditState::Accepted);
        QObject::connect(&desk(), &TEditDesk::answered, [&](const TEditAnswer& b) {
            if (b.Id == a.Id && b.State == EditState::Taken)
                heldWhenTaken = c.held(ctrl, Rec());
        });
        QCoreApplication::processEvents();
        EXPECT_FALSE(heldWhenTaken) << "taken before a single exchange";
        for (int i = 0; i < 3000 && !heldWhenTaken; ++i) {
            session->Tick();
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(heldWhenTaken, std::optional<bool>(true));
    }
}

// A disk that refuses the next rename onto one file, as a full disk or a link put there for a
// moment would.
struct FailOneRename : IFileSteps {
    QString name;
    bool failed = false;
    void Before(FileStep step, const std::string& n, const std::string&) override {
        if (step == FileStep::Rename && !failed &&
            QFileInfo(QString::fromStdString(n)).fileName() == name) {
            failed = true;
            throw IoError(n, QStringLiteral("No space left on device"));
        }
    }
    void After(FileStep, const std::string&) override {}
};

// A restart with the controller's memory as it is.
void Restart(EditsTest& t) {
    const AnsweringController held = t.ctrl;
    t.start(t.work);
    t.ctrl = held;
}

// A save of the record fails once; the card given then is revoked and that save succeeds. No
// later load brings the older edit back over the newer one.
TEST_F(EditsTest, ASaveThatFailedNeverBringsAnOlderEditBack) {
    bringOnline();
    FailOneRename disk;
    disk.name = QStringLiteral("00AB.sdf");
    WatchFileSteps(&disk);
    QSignalSpy errors(session.get(), &TLineSession::editError);
    EXPECT_EQ(desk().Edit(0x00AB, usersEdit([this](TUsersEdit& e) { giveCard(e, 5, kNew); })).State,
              EditState::Accepted);
    session->WaitForSaves();
    QCoreApplication::processEvents();
    WatchFileSteps(nullptr);
    EXPECT_TRUE(disk.failed);
    EXPECT_EQ(errors.count(), 1);
    sendAll();
    EXPECT_EQ(ctrl.cards[5], kNew);
    EXPECT_EQ(desk().Edit(0x00AB, usersEdit([](TUsersEdit& e) { DeleteUserCard(e, 5); })).State,
              EditState::Accepted);
    sendAll();
    session->WaitForSaves();
    EXPECT_EQ(ctrl.cards[5], 0u);
    for (const char* when : {"reloaded", "restarted"}) {
        SCOPED_TRACE(when);
        if (std::string(when) == "reloaded")
            session->Select(0);
        else
            Restart(*this);
        bringOnline();
        EXPECT_EQ(Rec().Users[5].Card, 0u);
        EXPECT_EQ(ctrl.cards[5], 0u);
    }
}

// The last append cut short (a kill, a full disk): the edits answered before it and the next
// ones all reach the controller, over a restart too.
TEST_F(EditsTest, AnAppendCutShortLosesNoEditAnsweredBeforeOrAfterIt) {
    StoreKnownController(work, 0x00AB);
    ctrl.silent = true;
    for (int i = 0; i < 30; ++i)
        session->Tick();
    const std::uint32_t third = CardFromText("AB:00044", CardTextMode::Strict);
    EXPECT_EQ(desk().Edit(0x00AB, usersEdit([this](TUsersEdit& e) { giveCard(e, 5, kOld); })).State,
              EditState::Waiting);
    const auto tear = [this] {
        QFile f(path(QStringLiteral("Systems/00AB.edits")));
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("edit 99\nfield 12");
    };
    tear();
    EXPECT_EQ(desk().Edit(0x00AB, usersEdit([this](TUsersEdit& e) { giveCard(e, 6, kNew); })).State,
              EditState::Waiting);
    tear();
    Restart(*this);
    ctrl.silent = true;
    EXPECT_EQ(
        desk().Edit(0x00AB, usersEdit([third](TUsersEdit& e) { giveCard(e, 7, third); })).State,
        EditState::Waiting);
    ctrl.silent = false;
    bringOnline();
    EXPECT_EQ(ctrl.cards[5], kOld);
    EXPECT_EQ(ctrl.cards[6], kNew);
    EXPECT_EQ(ctrl.cards[7], third);
}

// An edit equal to what the record says (a retry, a redelivery) is taken only once the
// controller has been given it again, not at once while the controller is away.
TEST_F(EditsTest, AnEditEqualToTheRecordIsTakenOnlyOnceWritten) {
    bringOnline();
    desk().Edit(0x00AB, usersEdit([this](TUsersEdit& e) { giveCard(e, 9, kNew); }));
    desk().Edit(0x00AB, doorEdit(9));
    sendAll();
    ASSERT_EQ(ctrl.cards[9], kNew);
    ctrl.cards.erase(9); // lost behind the record's back
    ctrl.settings[0] = 5;
    ctrl.silent = true;
    std::set<std::uint64_t> taken;
    QObject::connect(&desk(), &TEditDesk::answered, [&](const TEditAnswer& b) {
        if (b.State == EditState::Taken)
            taken.insert(b.Id);
    });
    auto e = std::make_unique<TUsersEdit>();
    TakeUsers(*e, desk().RecordOf(0x00AB));
    e->SendSet[9] = true; // the same card, given again
    const TEditAnswer card = desk().Edit(0x00AB, UsersEditOf(*e));
    TRecordEdit door;
    NameDoorValues(door, desk().RecordOf(0x00AB), kDoorDUT);
    const TEditAnswer unlock = desk().Edit(0x00AB, door);
    EXPECT_EQ(card.State, EditState::Accepted);
    EXPECT_EQ(unlock.State, EditState::Accepted);
    for (int i = 0; i < 40; ++i) {
        session->Tick();
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(taken.empty()) << "taken while the controller was away";
    ctrl.silent = false;
    session->Select(0);
    bringOnline();
    QCoreApplication::processEvents();
    EXPECT_EQ(ctrl.cards[9], kNew);
    EXPECT_EQ(ctrl.settings[0], 9);
    EXPECT_EQ(taken, (std::set<std::uint64_t>{card.Id, unlock.Id}));
}

// The PC's clock set back between two runs: the next edit's id still follows the kept ones, so
// that a load applies them in the order they were answered.
TEST_F(EditsTest, EditIdsNeverGoBackWhenTheClockIsSetBack) {
    ctrl.silent = true;
    const TEditAnswer first =
        desk().Edit(0x00AB, usersEdit([this](TUsersEdit& e) { giveCard(e, 5, kOld); }));
    ASSERT_EQ(first.State, EditState::Waiting);
    clock.set(clock.now().addDays(-30));
    Restart(*this);
    const TEditAnswer second =
        desk().Edit(0x00AB, usersEdit([this](TUsersEdit& e) { giveCard(e, 5, kNew); }));
    EXPECT_GT(second.Id, first.Id);
    ctrl.silent = false;
    bringOnline();
    EXPECT_EQ(ctrl.cards[5], kNew);
}

TEST_F(EditsTest, AnEditForAControllerNotListedIsRefused) {
    const TEditAnswer a = desk().Edit(0x7777, TRecordEdit{});
    EXPECT_EQ(a.State, EditState::Refused);
    EXPECT_EQ(a.Reason, QStringLiteral("unknown controller"));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("Systems/7777.edits"))));
}

} // namespace
