/*
 * Steps the comms engine by hand against a simulated controller and checks how it finds the
 * controller and ties it to a system file. A step first broadcasts until something answers; the
 * next reads the serial, then loads or creates that serial's file; later steps run tasks and, once
 * idle, polls. Outcomes are read from the working record, the queued system messages, the frames
 * written and the files on disk. Order matters: messages pile up in one queue until cleared, and a
 * test that sets up a file must write it before the serial step.
 */
#include "EngineFixture.h"

#include "data/IoError.h"
#include "support/KnownController.h"

#include <QSignalSpy>

#include <algorithm>

namespace {

using DiscoveryTest = EngineTest;

// Thirteen steps run in all, yet Retries ends at 8. The count stops there, and the message belongs
// to the step that reaches 8, so longer silence adds no second one.
TEST_F(DiscoveryTest, SilentLineQueuesNotFoundOnceAtTheEighthBroadcast) {
    answering = false;
    for (int i = 1; i <= 7; ++i)
        comms->EngineStep();
    EXPECT_EQ(comms->SysQueue(), "");
    comms->EngineStep();
    EXPECT_EQ(comms->SysQueue(), "*Controller not found...|");
    for (int i = 0; i < 5; ++i)
        comms->EngineStep();
    EXPECT_EQ(comms->SysQueue(), "*Controller not found...|");
    EXPECT_EQ(rec->Retries, 8);
    EXPECT_EQ(comms->BusIndex(), 1);
    // The serial goes out high byte first (00 AB), followed by the bus index (01).
    EXPECT_EQ(BytesToHex(line->writes[0]), "55 FF 00 00 00 00 AB 01 00 00 00 00 00 00 ");
}

TEST_F(DiscoveryTest, BroadcastCarriesTheSelectedSerialAndBusIndex) {
    answering = false;
    comms->SelectBusIndex(3);
    // The slot counts from 0 and the bus index from 1, so slot 2 holds the serial that bus index 3
    // broadcasts.
    comms->SetCtrlSerial(2, 0x1A2B);
    comms->EngineStep();
    ASSERT_EQ(line->writes.size(), 1u);
    // A byte takes three characters in the hex text, so 24 characters cover the first eight bytes,
    // up to and including the bus index.
    EXPECT_EQ(BytesToHex(line->writes[0]).substr(0, 24), "55 FF 00 00 00 1A 2B 03 ");
    EXPECT_EQ(comms->BusIndex(), 3);
}

TEST_F(DiscoveryTest, NewControllerGetsItsSystemFileInTheSerialStep) {
    QSignalSpy cleared(comms.get(), &TfrmComms::clearSysLogs);
    comms->EngineStep();
    EXPECT_EQ(comms->CtrlFound(), 1);
    EXPECT_EQ(cleared.count(), 1);
    EXPECT_EQ(comms->SysQueue(), "*Controller found ... getting SN...|");
    comms->EngineStep();
    EXPECT_EQ(comms->SysQueue(), "*Controller found ... getting SN...|"
                                 "*Serial Number discovered:00AB|"
                                 "*System file NOT found!|");
    QFile f(sdf());
    ASSERT_TRUE(f.exists());
    // The full length matters to the loader: a file of 67927 bytes, one less, is refused in
    // ShortSystemFileStopsTheStepsAndLeavesTheRecord.
    EXPECT_EQ(f.size(), 67928);
    EXPECT_EQ(rec->Online, 1);
    EXPECT_EQ(rec->Serial, 0x00AB);
    EXPECT_EQ(rec->Name.str(), "Controller #00AB");
    EXPECT_EQ(rec->ReadConfPending, 1);
    EXPECT_EQ(ctrl.ops.size(), 1u); // the serial read only; no task ran yet
}

// The record of the controller served before (its areas, texts, cards, door values) is no
// part of a new controller's file; the new controller's own are read.
TEST_F(DiscoveryTest, NewSystemFileTakesNothingOfThePreviousController) {
    // Leftovers are put straight into the working record, the same object the engine fills for the
    // new controller, so anything it fails to reset shows up below.
    rec->InArea.set("Hall");
    rec->OutArea.set("Street");
    rec->Description.set("Old door");
    rec->Users[2].Udf1.set("Dept 4");
    rec->Users[2].Card = 0x0C000101;
    rec->DUT = 99;
    rec->BufOut = 40;
    comms->EngineStep();
    comms->EngineStep();
    auto created = ZeroRecord();
    LoadSystemFile(*created, sdf());
    // Memory and file are both checked, since a leftover in either would come back: one at the
    // next save, the other at the next load.
    for (const TSystemRec* r : {rec, created.get()}) {
        EXPECT_EQ(r->InArea.str(), "");
        EXPECT_EQ(r->OutArea.str(), "");
        EXPECT_EQ(r->Description.str(), "Description here...");
        EXPECT_EQ(r->Users[2].Udf1.str(), "");
        EXPECT_EQ(r->Users[2].Card, 0u);
        EXPECT_EQ(r->DUT, 0);
        EXPECT_EQ(r->BufOut, 0);
    }
    // DUT was 0 right after creation; the value 5 arrives with the reads that follow the serial
    // step.
    bringOnline();
    EXPECT_EQ(rec->DUT, 5) << "the controller's own, read";
}

// Broadcasts and serial reads share one count. Three unanswered broadcasts make 3, finding the
// controller neither adds nor resets, and four failed reads make 7 with no message; the fifth
// makes 8 and queues it.
TEST_F(DiscoveryTest, SerialReadsThatFailCountOnFromTheBroadcasts) {
    answering = false;
    for (int i = 0; i < 3; ++i)
        comms->EngineStep();
    answering = true;
    comms->EngineStep();
    ASSERT_EQ(comms->CtrlFound(), 1);
    ctrl.silent = true;
    comms->SysQueue().clear();
    for (int i = 0; i < 4; ++i)
        comms->EngineStep();
    EXPECT_EQ(comms->SysQueue(), "");
    comms->EngineStep();
    EXPECT_EQ(comms->SysQueue(), "*Controller not found...|");
    comms->EngineStep();
    EXPECT_EQ(comms->CtrlFound(), 1);
    // After giving up, the engine still sends the serial read and not a broadcast (second byte 01,
    // not FF), because the controller stays marked as found.
    EXPECT_EQ(BytesToHex(line->writes.back()).substr(0, 33), "55 01 04 01 00 00 00 00 00 08 08 ");
}

TEST_F(DiscoveryTest, ExistingFileIsLoadedWithTheClockToBeSet) {
    TSystemRec stored{};
    stored.Online = 1;
    stored.Retries = 2;
    stored.Serial = 0x00AB;
    stored.Name.set("Front door");
    // A card still waiting to be sent must survive the load, or an edit saved before a restart
    // would never reach the controller.
    stored.Users[4].SendPending = 1;
    WriteSystemFile(stored, sdf());
    QSignalSpy restarted(comms.get(), &TfrmComms::eventsRestarted);

    comms->EngineStep();
    comms->EngineStep();
    EXPECT_EQ(comms->SysQueue(), "*Controller found ... getting SN...|"
                                 "*Serial Number discovered:00AB|"
                                 "*System file found!|");
    EXPECT_EQ(rec->Name.str(), "Front door");
    EXPECT_EQ(rec->Retries, 0);
    EXPECT_EQ(rec->SetClockPending, 1);
    EXPECT_EQ(rec->Users[4].SendPending, 1);
    ASSERT_EQ(restarted.count(), 1);
    EXPECT_FALSE(restarted[0][0].toBool()); // no log file of today: no "Starting..."

    QDir(dir.path()).mkpath(QStringLiteral("Logs/00AB"));
    QFile log(QDir(dir.path()).filePath(QStringLiteral("Logs/00AB/20250314.log")));
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.close();
    // Going offline and losing the controller sends the engine back to the broadcast, so the next
    // two steps find and load again and emit the signal a second time.
    rec->Online = 0;
    comms->LoseController();
    comms->EngineStep();
    comms->EngineStep();
    ASSERT_EQ(restarted.count(), 2);
    EXPECT_TRUE(restarted[1][0].toBool());
}

// The serial read has just found the controller: whatever the file holds, the loaded record
// is online with a fresh count, and its read indexes lie inside the ring.
struct StoredCase {
    const char* name;
    // These are the values written to the file; whatever they are, the loaded record must show
    // Online 1 and Retries 0.
    std::uint8_t online, retries;
    std::uint16_t bufIn, bufOut;
    // Text expected right after the "System file found" message, empty when both indexes are in
    // range.
    const char* queued;
    std::uint16_t wantIn, wantOut;
};

// GoogleTest finds this overload by argument type and prints the case's name in place of a dump of
// its bytes.
void PrintTo(const StoredCase& c, std::ostream* os) {
    *os << c.name;
}

class StoredRecordTable : public DiscoveryTest, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(StoredRecordTable, LoadedRecordIsOnlineWithIndexesInTheRing) {
    const StoredCase& c = GetParam();
    TSystemRec stored{};
    stored.Serial = 0x00AB;
    stored.Online = c.online;
    stored.Retries = c.retries;
    stored.BufIn = c.bufIn;
    stored.BufOut = c.bufOut;
    WriteSystemFile(stored, sdf());
    comms->EngineStep();
    // Drops the message of the finding step so that the comparison starts at the serial line.
    comms->SysQueue().clear();
    comms->EngineStep();
    EXPECT_EQ(comms->SysQueue(), std::string("*Serial Number discovered:00AB|"
                                             "*System file found!|") +
                                     c.queued);
    EXPECT_EQ(rec->Online, 1);
    EXPECT_EQ(rec->Retries, 0);
    EXPECT_EQ(rec->BufIn, c.wantIn);
    EXPECT_EQ(rec->BufOut, c.wantOut);

    // Had the stored Online 0 or Retries 8 been kept, this step could go back to identifying the
    // controller and "04 01", the serial read, would appear twice.
    comms->EngineStep(); // a task, not another serial read
    EXPECT_EQ(ctrl.ops, (std::vector<std::string>{"04 01", "03 02"}));
}

// The ring's indexes run from 0 to 3583. So 3583 is kept while 3584 is already reset to 0, and
// each index is judged alone: with BufIn 3584 and BufOut 7, the 7 stays.
INSTANTIATE_TEST_SUITE_P(
    Stored, StoredRecordTable,
    ::testing::Values(
        StoredCase{"Offline", 0, 0, 5, 3, "", 5, 3},
        StoredCase{"AtItsLastTry", 1, 8, 3583, 0, "", 3583, 0},
        StoredCase{"BufInOutsideTheRing", 1, 0, 3584, 7, "*BufIn is too big (>3584)|", 0, 7},
        StoredCase{"BufOutOutsideTheRing", 1, 0, 7, 0xFFFF, "*BufOut is too big (>3584)|", 7, 0},
        StoredCase{"BothOutsideTheRing", 1, 0, 4000, 3584,
                   "*BufIn is too big (>3584)|*BufOut is too big (>3584)|", 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A crash or a lost reply can leave the controller's read index past an entry that was never
// logged: the first pointer reply after a load goes on from the stored index while the entries
// in between are still in the ring and few; later replies are taken as they come.
struct ResumeCase {
    const char* name;
    // The file holds one index for both BufIn and BufOut, as if all was logged up to there; the
    // other two are what the controller reports.
    std::uint16_t stored, ctrlIn, ctrlOut;
    std::uint16_t wantOut;
};

void PrintTo(const ResumeCase& c, std::ostream* os) {
    *os << c.name;
}

class ResumeTable : public DiscoveryTest, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(ResumeTable, FirstPointerReplyAfterALoad) {
    const ResumeCase& c = GetParam();
    StoreKnownController(dir.path(), 0x00AB,
                         [&c](TSystemRec& r) { r.BufIn = r.BufOut = c.stored; });
    ctrl.bufIn = c.ctrlIn;
    ctrl.bufOut = c.ctrlOut;
    // "05 01" is the pointer read. The loop stops right after the first one, before another step
    // can move the indexes, and the limit of 20 keeps a failure from hanging the test.
    for (int i = 0; i < 20 && std::count(ctrl.ops.begin(), ctrl.ops.end(), "05 01") == 0; ++i)
        comms->EngineStep();
    EXPECT_EQ(rec->BufIn, c.ctrlIn);
    EXPECT_EQ(rec->BufOut, c.wantOut);

    // Once caught up, the controller's pointers are taken as they are.
    rec->BufIn = rec->BufOut = c.ctrlIn;
    // In the first row this reports 20 and 16 against a record at 15. That is again one entry
    // behind, the gap that was resumed after the load, but now 16 is taken.
    ctrl.bufIn = static_cast<std::uint16_t>((c.ctrlIn + 5) % 3584);
    ctrl.bufOut = static_cast<std::uint16_t>((c.ctrlIn + 1) % 3584);
    comms->EngineStep();
    EXPECT_EQ(rec->BufOut, ctrl.bufOut);
}

// From 3582 to 1 the gap is three entries across the end (3582, 3583, 0), so reading resumes at
// 3582. From 10 to 300 it is 290, too many. In WrittenOver the write index 12 lies between 10 and
// 20, so entries 10 and 11 have been replaced. In ControllerBehind the controller's index 5 is
// before the stored 10, so nothing was skipped.
INSTANTIATE_TEST_SUITE_P(Resume, ResumeTable,
                         ::testing::Values(ResumeCase{"FetchCutShort", 10, 15, 11, 10},
                                           ResumeCase{"NothingFetched", 10, 15, 10, 10},
                                           ResumeCase{"AcrossTheRingEnd", 3582, 5, 1, 3582},
                                           ResumeCase{"AllReadAndCutShort", 10, 11, 11, 10},
                                           ResumeCase{"TooFarBehind", 10, 400, 300, 300},
                                           ResumeCase{"WrittenOver", 10, 12, 20, 20},
                                           ResumeCase{"ControllerBehind", 10, 8, 5, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

// An operator copies another controller's file to give a new door the same cards.
TEST_F(DiscoveryTest, AFileCopiedFromAnotherControllerServesOnlyTheOneDiscovered) {
    TSystemRec copied{};
    copied.Online = 1;
    copied.Serial = 0x1A2B;
    // An index of 900 means nothing in this controller's ring, whose pointers are both 3. If it
    // stayed, old entries would look unread and be fetched.
    copied.BufIn = copied.BufOut = 900;
    copied.Users[7].Card = 0x0C303901;
    copied.Users[7].Name.set("Copied holder");
    WriteSystemFile(copied, sdf());
    ctrl.bufIn = ctrl.bufOut = 3;

    for (int i = 0; i < 40 && !(rec->Online && comms->Busy() == 0); ++i)
        comms->EngineStep();
    comms->EngineStep();
    const QString expected =
        QStringLiteral("*%1 holds controller 1A2B; taken for 00AB|").arg(sdf());
    EXPECT_NE(comms->SysQueue().find(expected.toStdString()), std::string::npos)
        << comms->SysQueue();
    EXPECT_EQ(rec->Serial, 0x00AB);
    EXPECT_EQ(rec->Users[7].Name.str(), "Copied holder");
    EXPECT_EQ(rec->BufOut, 3) << "the read position is this controller's";
    EXPECT_TRUE(ctrl.fetched.empty());

    // The save must follow the discovered serial: no file may appear for 1A2B, and the copied file
    // now carries 00AB, so the next load finds its own serial in it.
    comms->SaveServedRecord();
    EXPECT_FALSE(QFile::exists(sdf(0x1A2B)));
    auto stored = ZeroRecord();
    LoadSystemFile(*stored, sdf());
    EXPECT_EQ(stored->Serial, 0x00AB);
}

TEST_F(DiscoveryTest, ShortSystemFileStopsTheStepsAndLeavesTheRecord) {
    QFile f(sdf());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // One byte short of a full record, so the load runs out at the very end, when nearly all of it
    // has been read; the working record must still be unchanged.
    f.write(QByteArray(67927, '\0'));
    f.close();
    QSignalSpy errors(comms.get(), &TfrmComms::errorReport);
    // Step reports a failure through errorReport and a false return, where EngineStep lets the
    // exception out. The first call finds the controller, the second fails on loading.
    EXPECT_TRUE(comms->Step());
    EXPECT_FALSE(comms->Step()) << "the engine must not step again";
    ASSERT_EQ(errors.count(), 1);
    EXPECT_TRUE(errors[0][0].toString().contains(QStringLiteral("Read beyond end of file")));
    EXPECT_EQ(rec->Online, 0);
    EXPECT_EQ(rec->Serial, 0);
    EXPECT_EQ(comms->SysQueue(), "*Controller found ... getting SN...|"
                                 "*Serial Number discovered:00AB|"
                                 "*System file found!|");
}

TEST_F(DiscoveryTest, MissingSystemsFolderIsAnErrorAndNeverCreated) {
    // QDir::rmdir removes only an empty folder, so this also asserts that no system file exists
    // yet.
    ASSERT_TRUE(QDir(dir.path()).rmdir(QStringLiteral("Systems")));
    comms->EngineStep();
    EXPECT_THROW(comms->EngineStep(), IoError);
    EXPECT_FALSE(QDir(dir.path()).exists(QStringLiteral("Systems")));
    EXPECT_EQ(rec->Online, 0);
}

TEST_F(DiscoveryTest, TheFirstPollAfterBusyStepsSaves) {
    bringOnline(); // the first poll step has saved
    // Removing the file makes a save visible: it exists again only if a step wrote it.
    QFile::remove(sdf());
    comms->EngineStep(); // a second poll saves nothing
    EXPECT_FALSE(QFile::exists(sdf()));

    // A pending task makes the engine busy again, so the poll after it counts as a first one and
    // saves.
    rec->SetClockPending = 1;
    comms->EngineStep(); // task
    comms->EngineStep(); // poll: saves
    EXPECT_TRUE(QFile::exists(sdf()));
}

TEST_F(DiscoveryTest, NoSelectionSendsNothingAndSaysSoOnce) {
    comms->SelectBusIndex(0);
    for (int i = 0; i < 3; ++i)
        comms->EngineStep();
    EXPECT_TRUE(line->writes.empty());
    EXPECT_EQ(comms->SysQueue(), "*No controller selected|");
    EXPECT_EQ(comms->Busy(), 1);
}

} // namespace

namespace {

using EditedRecordSaveTest = EngineTest;

TEST_F(EditedRecordSaveTest, SavesOnlyARecordThisRunLoadedOrCreated) {
    EXPECT_FALSE(comms->SaveEditedRecord()) << "nothing discovered yet";
    EXPECT_FALSE(QFile::exists(sdf(0)));
    bringOnline();
    rec->Users[5].Name.set("Edited");
    // Retries and Online describe the line at this moment. The saved copy gets 0 and 1 in their
    // place, while the edited name goes through as it is.
    rec->Retries = 3;
    rec->Online = 0; // an edit made while the controller is away still counts
    ASSERT_TRUE(comms->SaveEditedRecord());
    auto stored = std::make_unique<TSystemRec>();
    LoadSystemFile(*stored, sdf());
    EXPECT_EQ(stored->Users[5].Name.str(), "Edited");
    EXPECT_EQ(stored->Online, 1);
    EXPECT_EQ(stored->Retries, 0);
    EXPECT_EQ(rec->Retries, 3) << "the working record is not touched";

    // A serial typed in the record (another controller's, or one no discovery has seen) never
    // sends the save to another file.
    rec->Serial = 0x1234;
    // The save goes by the serial that discovery established, in the file's name and in the Serial
    // stored inside it.
    ASSERT_TRUE(comms->SaveEditedRecord());
    EXPECT_FALSE(QFile::exists(sdf(0x1234)));
    LoadSystemFile(*stored, sdf());
    EXPECT_EQ(stored->Serial, 0x00AB);

    // Selecting counts as a new search even for index 1, which the fixture starts with, so the
    // record no longer belongs to a served controller.
    comms->SelectBusIndex(1);
    EXPECT_FALSE(comms->SaveEditedRecord()) << "a new search: nothing served";
}

} // namespace

namespace {

using SerialChangeTest = EngineTest;

// The settings dialog takes the controller offline with Retries 8 when the operator types
// another serial; the next step reads the serial from the controller, without a broadcast.
TEST_F(SerialChangeTest, TheReportedSerialIsIdentifiedAgain) {
    // The second pass reuses the engine and folder of the first, so bringOnline has to restore the
    // record and leave the message queue empty for the exact comparison below.
    for (const bool fileKept : {true, false}) {
        SCOPED_TRACE(fileKept ? "file kept" : "file gone");
        bringOnline();
        if (!fileKept) {
            ASSERT_TRUE(QFile::remove(sdf()));
        }
        rec->Serial = 0x001A;
        rec->Name.set("Typed with the serial");
        rec->Online = 0;
        rec->Retries = 8;
        line->writes.clear();
        comms->EngineStep();

        ASSERT_EQ(line->writes.size(), 1u);
        // Second byte 01 and operation 04 01: a serial read addressed to the controller, where a
        // broadcast would have FF.
        EXPECT_EQ(BytesToHex(line->writes[0]).substr(0, 33), "55 01 04 01 00 00 00 00 00 08 08 ");
        EXPECT_EQ(comms->SysQueue(),
                  std::string("*Serial Number discovered:00AB|") +
                      (fileKept ? "*System file found!|" : "*System file NOT found!|"));
        EXPECT_EQ(rec->Serial, 0x00AB);
        EXPECT_EQ(rec->Online, 1);
        EXPECT_EQ(rec->Retries, 0);
        // A loaded file replaces what came with the serial; a created one names the controller.
        EXPECT_EQ(rec->Name.str(), "Controller #00AB");
        EXPECT_TRUE(QFile::exists(sdf()));
        EXPECT_FALSE(QFile::exists(sdf(0x001A)));
    }
}

// The count is already 8 when the silence begins, so no step reaches it anew: nothing is queued,
// Retries stays 8, and the serial read simply repeats.
TEST_F(SerialChangeTest, ASilentControllerIsAskedAgainWithoutANewMessage) {
    bringOnline();
    rec->Online = 0;
    rec->Retries = 8;
    ctrl.silent = true;
    for (int i = 0; i < 3; ++i)
        comms->EngineStep();
    EXPECT_EQ(comms->SysQueue(), "");
    EXPECT_EQ(comms->CtrlFound(), 1);
    EXPECT_EQ(rec->Retries, 8);
    EXPECT_EQ(BytesToHex(line->writes.back()).substr(0, 33), "55 01 04 01 00 00 00 00 00 08 08 ");
}

} // namespace
