/*
 * Runs the acl command as a separate program on a working folder and checks its exit codes, its
 * exact output and the files it leaves. With no program serving the folder, apply and revoke do
 * not touch the system files: they keep their edits in an .edits file beside them, and later
 * compares count those edits as done. The logger sends them when it next finds the controller and
 * then removes the file. The tests cover this on files alone, with a second program on the same
 * folder, and with a logger and simulated controllers.
 */
#include "data/CardCode.h"
#include "data/SystemFile.h"
#include "support/HeadlessProcess.h"
#include "support/SimProcess.h"
#include "support/WorkFolderTest.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>

#include <map>
#include <set>

namespace {

// The code stays -1 when the program did not start, crashed or ran out of time, so such a run
// cannot pass for one of the exit codes checked here.
struct Ran {
    int code = -1;
    QString out, err;
};

// Blocks until the program ends, for at most 30 s, and returns its output decoded as UTF-8.
Ran Acl(const QString& workDir, const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A fixed locale, so that the settings of the machine running the tests do not affect the
    // texts compared.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(TARVIK_APP_PATH),
            QStringList{QStringLiteral("acl"), QStringLiteral("--workdir"), workDir} + args);
    Ran r;
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.code = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

std::uint32_t Card(const char* text) {
    return CardFromText(text, CardTextMode::Strict);
}

using AclCommand = WorkFolderTest;

TEST_F(AclCommand, ExportCompareApplyAndRevokeOnTheWorkingFolder) {
    // 2C3D is listed but gets no system file, which makes it the controller whose cards are
    // unknown throughout this test.
    writeFile(QStringLiteral("ctrls.txt"), "00AB\r\n1A2B\r\n2C3D\r\n");
    StoreKnownController(dir.path(), 0x00AB, [](TSystemRec& r) {
        r.Name.set("Front");
        r.Users[0].Card = Card("0C:00001");
        r.Users[0].Name.set("Ann");
        r.Users[1].Card = Card("0C:00002");
        r.Users[1].Name.set("Bob");
    });
    StoreKnownController(dir.path(), 0x1A2B, [](TSystemRec& r) {
        r.Name.set("Store");
        r.Users[0].Card = Card("0C:00002");
        r.Users[0].Name.set("Bob");
    });
    // Kept to show later that apply leaves the system file as it is, byte for byte.
    const QByteArray frontFile = readFile(QStringLiteral("Systems/00AB.sdf"));

    Ran r = Acl(dir.path(), {"export", path(QStringLiteral("site.csv"))});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(readFile(QStringLiteral("site.csv")),
              "Card;Name;UDF1;UDF2;UDF3;00AB Front;1A2B Store;2C3D;\r\n"
              "0C:00001;Ann;;;;Y;;;\r\n"
              "0C:00002;Bob;;;;Y;Y;;\r\n");
    EXPECT_TRUE(r.err.contains("2C3D: no system file")) << r.err.toStdString();

    // Ann moves to the store, Bob is renamed, Cy is new everywhere.
    writeFile(QStringLiteral("site.csv"), "Card;Name;UDF1;UDF2;UDF3;00AB;1A2B;2C3D;\r\n"
                                          "0C:00001;Ann;;;;;Y;;\r\n"
                                          "0C:00002;Robert;;;;Y;Y;;\r\n"
                                          "0C:00003;Cy;;;;Y;Y;Y;\r\n");
    // At 00AB Ann's removal frees position 0 and Cy gets it, while Bob keeps position 1 and only
    // changes his texts. At 1A2B Bob is at 0, so Ann and Cy follow at 1 and 2. 2C3D gets no edits
    // although Cy is marked for it, because none of its 512 positions has been read.
    const QString expectedCompare =
        "00AB Front: 1 to add, 1 to remove, 1 to change, 0 unchanged\n"
        "  add 0C:00003 at position 0: Cy\n"
        "  remove 0C:00001 from position 0: Ann\n"
        "  change the texts of 0C:00002 at position 1: Robert\n"
        "1A2B Store: 2 to add, 0 to remove, 1 to change, 0 unchanged\n"
        "  add 0C:00001 at position 1: Ann\n"
        "  add 0C:00003 at position 2: Cy\n"
        "  change the texts of 0C:00002 at position 0: Robert\n"
        "2C3D: 512 of its positions not read yet, left as it is; compare again once the program "
        "has read its cards\n";
    r = Acl(dir.path(), {"compare", path(QStringLiteral("site.csv"))});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, expectedCompare);

    // The edits wait for the program; the system files stay as the program left them.
    r = Acl(dir.path(), {"apply", path(QStringLiteral("site.csv"))});
    EXPECT_EQ(r.code, 1) << "2C3D is left";
    EXPECT_EQ(r.out, expectedCompare +
                         "00AB Front: kept, to be sent when the program next serves it\n"
                         "1A2B Store: kept, to be sent when the program next serves it\n");
    EXPECT_EQ(readFile(QStringLiteral("Systems/00AB.sdf")), frontFile);
    const QByteArray waiting = readFile(QStringLiteral("Systems/00AB.edits"));
    EXPECT_FALSE(waiting.isEmpty());
    // Nothing could be worked out for 2C3D, so nothing may be waiting for it.
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("Systems/2C3D.edits"))));

    // The same file again: nothing more.
    r = Acl(dir.path(), {"apply", path(QStringLiteral("site.csv"))});
    // The waiting edits are counted as done: Bob and Cy make two at 00AB, and Bob, Ann and Cy make
    // three at 1A2B.
    EXPECT_TRUE(r.out.startsWith("00AB Front: 0 to add, 0 to remove, 0 to change, 2 unchanged\n"
                                 "1A2B Store: 0 to add, 0 to remove, 0 to change, 3 unchanged\n"))
        << r.out.toStdString();
    EXPECT_TRUE(r.out.endsWith("nothing to change\n"));
    // A list that changes nothing must not add a further block of edits to the file.
    EXPECT_EQ(readFile(QStringLiteral("Systems/00AB.edits")), waiting);

    // Written in lower case on purpose. Cy exists only in the waiting edits so far, at positions 0
    // and 2, and is found there.
    r = Acl(dir.path(), {"revoke", "0c:00003"});
    EXPECT_EQ(r.code, 1) << "2C3D may hold it";
    EXPECT_EQ(r.out, "00AB Front: removed from position 0\n"
                     "1A2B Store: removed from position 2\n"
                     "2C3D: not held; 512 of its positions not read yet, where it may be too\n"
                     "00AB Front: kept, to be sent when the program next serves it\n"
                     "1A2B Store: kept, to be sent when the program next serves it\n");

    // Arguments, the text for bad.csv where one is needed, and the exact message. Each case must
    // end with code 2 and print nothing to standard output.
    const struct {
        QStringList args;
        QByteArray list;
        QString err;
    } bad[] = {
        {{"revoke", "0C:1234x"}, {}, "tarvik acl: '0C:1234x' is not a card (FF:NNNNN)\n"},
        {{"apply", path(QStringLiteral("bad.csv"))},
         "Card;Name;UDF1;UDF2;UDF3;00AB;\r\n0C:00001;Ann;;;;X;\r\n",
         "tarvik acl: " + path(QStringLiteral("bad.csv")) +
             ": line 2, field 00AB: 'X' where Y or nothing goes\n"},
        {{"compare"},
         {},
         "tarvik acl: export, compare or apply FILE, or revoke CARD, is needed\n"
         "Try 'tarvik acl --help'.\n"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        if (!c.list.isEmpty())
            writeFile(QStringLiteral("bad.csv"), c.list);
        r = Acl(dir.path(), c.args);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    // One block from the first apply and one from the revoke; the repeated apply and the rejected
    // calls added none.
    EXPECT_EQ(readFile(QStringLiteral("Systems/00AB.edits")).count("\nend\n"), 2);
}

TEST_F(AclCommand, OneProgramPerWorkingFolder) {
    SimProcess sim({"00AB", "--write-ini", path(QStringLiteral("tarvik.ini"))});
    ASSERT_FALSE(sim.device().isEmpty());
    writeFile(QStringLiteral("ctrls.txt"), "00AB\r\n");
    StoreKnownController(dir.path(), 0x00AB);

    // Waiting for the discovered line makes sure that the first logger is at work in the folder
    // before the others try.
    Headless logger(dir.path());
    ASSERT_TRUE(logger.waitForLine(QStringLiteral("Serial Number discovered:00AB")))
        << logger.out().toStdString();
    // Names the first logger's process id, so the message must point to the program that really
    // holds the folder.
    const QString holder = QStringLiteral("is in use by tarvik (pid %1 on ").arg(logger.pid());

    Headless second(dir.path());
    EXPECT_EQ(second.finish(false), 4);
    EXPECT_TRUE(second.err().contains(holder)) << second.err().toStdString();
    EXPECT_TRUE(second.err().contains("--attach")) << second.err().toStdString();
    Ran r = Acl(dir.path(), {"revoke", "0C:00001"});
    EXPECT_EQ(r.code, 4);
    EXPECT_TRUE(r.err.contains(holder)) << r.err.toStdString();
    // The refusal has to come before anything is written, so no edits may be left behind.
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("Systems/00AB.edits"))));
    r = Acl(dir.path(), {"export", "-"});
    EXPECT_EQ(r.code, 0) << "reading is allowed, with a note";
    EXPECT_TRUE(r.err.contains(holder)) << r.err.toStdString();

    ASSERT_EQ(logger.finish(), 0) << logger.err().toStdString();
    // The same call that was refused above succeeds once the logger has ended and given the folder
    // free.
    EXPECT_EQ(Acl(dir.path(), {"revoke", "0C:00001"}).code, 0);
    // A program that was killed leaves its lock behind; the next one takes it over.
    Headless killed(dir.path());
    ASSERT_TRUE(killed.waitForLine(QStringLiteral("Serial Number discovered:00AB")));
    // Ends the logger without the orderly finish used above, so it cannot give the folder free
    // itself.
    killed.kill();
    EXPECT_EQ(Acl(dir.path(), {"revoke", "0C:00001"}).code, 0);
}

TEST_F(AclCommand, AListAppliedOfflineIsWhatTheControllersHoldOnceTheLoggerRuns) {
    const QStringList serials{"00AB", "1A2B", "2C3D"};
    SimProcess sim({"00AB", "1A2B", "2C3D", "--card", "00AB:0:0C:00001", "--card",
                    "00AB:1:0C:00002", "--card", "1A2B:0:0C:00002", "--card", "2C3D:5:0C:00009",
                    "--write-ini", path(QStringLiteral("tarvik.ini"))});
    ASSERT_FALSE(sim.device().isEmpty());
    writeFile(QStringLiteral("ctrls.txt"), "00AB\r\n1A2B\r\n2C3D\r\n");
    // Known controllers, read completely: their files hold what their memory holds.
    const std::map<std::uint16_t, std::map<int, const char*>> stored = {
        {0x00AB, {{0, "0C:00001"}, {1, "0C:00002"}}},
        {0x1A2B, {{0, "0C:00002"}}},
        {0x2C3D, {{5, "0C:00009"}}}};
    for (const auto& entry : stored)
        StoreKnownController(dir.path(), entry.first, [&entry](TSystemRec& r) {
            for (const auto& [p, card] : entry.second)
                r.Users[p].Card = Card(card);
        });

    // Bob stays at the front and the store; 300 people are spread over the doors.
    std::map<QString, std::multiset<std::uint32_t>> expected;
    QByteArray list = "Card;Name;UDF1;UDF2;UDF3;00AB;1A2B;2C3D;\r\n0C:00002;Bob;;;;Y;Y;;\r\n";
    expected["00AB"].insert(Card("0C:00002"));
    expected["1A2B"].insert(Card("0C:00002"));
    // 150 people for 00AB, 100 for 1A2B and 225 for 2C3D. With Bob added and the first person left
    // out, the controllers end at 150, 100 and 224 cards.
    for (int i = 0; i < 300; ++i) {
        const QString card = QStringLiteral("0D:%1").arg(100 + i, 5, 10, QLatin1Char('0'));
        const bool doors[] = {i % 2 == 0, i % 3 == 0, i < 225};
        list += (card + ";Person " + QString::number(i) + ";;;;").toLatin1();
        for (int d = 0; d < 3; ++d) {
            list += doors[d] ? "Y;" : ";";
            // The first card is revoked after the apply.
            if (doors[d] && i != 0)
                expected[serials[d]].insert(Card(card.toLatin1().constData()));
        }
        list += "\r\n";
    }
    writeFile(QStringLiteral("site.csv"), list);
    Ran r = Acl(dir.path(), {"apply", path(QStringLiteral("site.csv"))});
    // Code 0 here, unlike in the first test, because all three controllers have a stored file and
    // none is left out.
    ASSERT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    r = Acl(dir.path(), {"revoke", "0D:00100"});
    ASSERT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();

    // 2C3D is away when the logger starts: its share waits on disk until it is found.
    ASSERT_EQ(sim.command(QStringLiteral("mute 2C3D")), "ok");
    Headless logger(dir.path(), {"--all"});
    // Builds a condition for waitFor that ignores the logger's output and looks at the simulator
    // instead. The door list is copied into it, so the condition does not depend on the caller's
    // list.
    const auto holdTheList = [&](const QStringList& doors) {
        return [&sim, &expected, doors](const QString&) {
            for (const QString& s : doors)
                if (HeldCards(sim, s) != expected[s])
                    return false;
            return true;
        };
    };
    ASSERT_TRUE(logger.waitFor(holdTheList({"00AB", "1A2B"}))) << logger.out().toStdString();
    ASSERT_TRUE(logger.waitForLine(QStringLiteral("Controller not found...")));
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("Systems/2C3D.edits"))));
    // Still the old card at position 5: neither the removal nor the additions have reached the
    // silent controller.
    EXPECT_EQ(HeldCards(sim, QStringLiteral("2C3D")), std::multiset{Card("0C:00009")});
    ASSERT_EQ(sim.command(QStringLiteral("unmute 2C3D")), "ok");
    ASSERT_TRUE(logger.waitFor(holdTheList(serials))) << logger.out().toStdString();
    // Once the edits have been carried out the file must be gone, or they would be waiting again
    // at the next start.
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("Systems/2C3D.edits"))));
    // One line per controller, although each file held the edits of both the apply and the revoke.
    EXPECT_EQ(logger.out().count("edit(s) kept for this controller applied"), 3)
        << logger.out().toStdString();
    EXPECT_EQ(sim.dump(QStringLiteral("00AB")).cards[1], Card("0C:00002")) << "kept its position";
    ASSERT_EQ(logger.finish(), 0) << logger.err().toStdString();

    // What the controllers hold is the list without the revoked card.
    list.replace("0D:00100;Person 0;;;;Y;Y;Y;\r\n", "");
    // The row of 0D:00100 was taken out above, so the list now describes the state after the
    // revoke and the compare must end with 0 for all three doors.
    writeFile(QStringLiteral("site.csv"), list);
    r = Acl(dir.path(), {"compare", path(QStringLiteral("site.csv"))});
    EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(r.out.count(" 0 to add, 0 to remove, 0 to change, "), 3) << r.out.toStdString();
}

} // namespace
