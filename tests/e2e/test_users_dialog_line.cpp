#include "LineFixture.h"

#include "data/RecordEdit.h"
#include "data/UsersEdit.h"
#include "support/OperatorInput.h"
#include "ui/frmUsersU.h"

#include <QPushButton>
#include <QTest>

namespace {

// The users dialog over the engine on the simulated line; controller 00AB is known from an
// earlier run and holds the cards of its record.
class UsersDialogLine : public LineTest {
protected:
    void SetUp() override {
        LineTest::SetUp();
        storeFile([](TSystemRec& r) {
            r.Users[0].Card = kCard0;
            r.Users[200].Card = kCard200;
            r.Users[500].Card = kCard500;
        });
        startSim({"00AB", "--card", "00AB:0:0C:00001", "--card", "00AB:200:0C:00200", "--card",
                  "00AB:500:0C:00500"});
        startEngine();
        ASSERT_TRUE(runUntil([&] { return onlineAndPolling(); }));
        users = std::make_unique<TfrmUsers>([this] { return *rec; }, dir.path(),
                                            [this](const TUsersEdit& edit) {
                                                ApplyRecordEdit(*rec, UsersEditOf(edit));
                                                comms->SaveEditedRecord();
                                            });
    }
    void TearDown() override {
        users.reset();
        LineTest::TearDown();
    }

    // 0C:00001, 0C:00200, 0C:00500
    static constexpr std::uint32_t kCard0 = 0x0C000101, kCard200 = 0x0C00C801,
                                   kCard500 = 0x0C01F401;

    void open() {
        users->ShowModal();
        ActivateModal(users.get());
    }
    void click(const char* name) {
        ClickOn(users->findChild<QPushButton*>(QString::fromLatin1(name)));
    }

    std::unique_ptr<TfrmUsers> users;
};

// Re-Send and OK leave every position to be sent. While the engine sends them, the operator
// deletes a card that is still waiting; the engine sends that position's old card before OK.
// The deletion must still reach the controller.
TEST_F(UsersDialogLine, ACardDeletedWhileReSendRunsIsGoneFromTheController) {
    open();
    click("Button2");
    click("btOK");
    ASSERT_TRUE(runUntil([&] { return rec->Users[10].SendPending == 0; }));

    open();
    ASSERT_EQ(rec->Users[500].SendPending, 1) << "the sends ended before the deletion";
    auto* grid = users->findChild<TStringGrid*>(QStringLiteral("sgUsers"));
    ClickCell(grid, 1, 501);
    QTest::keyClick(grid, Qt::Key_Delete);
    ASSERT_EQ(grid->Cells(1, 501), "");
    ASSERT_TRUE(runUntil([&] { return rec->Users[500].SendPending == 0; }));
    click("btOK");

    ASSERT_TRUE(runUntil([&] { return !AnySendPending(*rec) && comms->Busy() == 0; }));
    const SimDump d = sim->dump("00AB");
    EXPECT_EQ(d.cards, (std::map<int, std::uint32_t>{{0, kCard0}, {200, kCard200}}));
    EXPECT_EQ(rec->Users[500].Card, 0u);
}

} // namespace
