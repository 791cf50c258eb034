#include "data/SystemFile.h"
#include "support/HeadlessProcess.h"
#include "support/KnownController.h"
#include "support/SimProcess.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <ostream>
#include <vector>

namespace {

class BadFilesTest;

// What a new user can get wrong in the working folder, and what the program must say about it.
struct BadFolder {
    const char* name;
    // Prepares the folder; false when this machine cannot (a mount needs root).
    std::function<bool(BadFilesTest&)> setup;
    bool withSim;        // a simulated 00AB with an event waiting, named in tarvik.ini
    QStringList args;    // extra command line
    const char* waitFor; // a stdout line to wait for before SIGTERM; null: it ends alone
    int exitCode;
    QStringList mustSay; // on stderr, or on stdout for a line the engine reports
};

void PrintTo(const BadFolder& c, std::ostream* os) {
    *os << c.name;
}

class BadFilesTest : public ::testing::TestWithParam<BadFolder> {
public:
    QString path(const QString& rel) const { return QDir(dir.path()).filePath(rel); }
    bool write(const QString& rel, const QByteArray& bytes) const {
        QFile f(path(rel));
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    }
    QByteArray read(const QString& rel) const {
        QFile f(path(rel));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    enum class Then { ReadOnly, Full };
    // A file system of its own on a folder (a known controller's file in Systems), then made
    // read-only or filled up; false without the right to mount.
    bool mountTmpfs(const QString& rel, Then then) {
        QDir().mkpath(path(rel));
        if (QProcess::execute("mount",
                              {"-t", "tmpfs", "-o", "size=1m", "tarvik-test", path(rel)}) != 0)
            return false;
        m_mounts << path(rel);
        if (rel == QStringLiteral("Systems"))
            StoreKnownController(dir.path(), 0x00AB);
        if (then == Then::ReadOnly)
            return QProcess::execute("mount", {"-o", "remount,ro", path(rel)}) == 0;
        QFile filler(path(rel + "/filler"));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return false;
        const QByteArray block(4096, '\0');
        while (filler.write(block) == block.size()) {
        }
        return true;
    }
    bool knownController() {
        QDir().mkpath(path("Systems"));
        StoreKnownController(dir.path(), 0x00AB);
        return true;
    }

    QTemporaryDir dir;

protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(write("ctrls.txt", "00AB\r\n"));
    }
    void TearDown() override {
        for (const QString& m : m_mounts)
            QProcess::execute("umount", {"-l", m});
    }

private:
    QStringList m_mounts;
};

QString Native(const char* rel) {
    return QDir::toNativeSeparators(QString::fromLatin1(rel));
}

TEST_P(BadFilesTest, SaysWhichFileAndWhyAndKeepsWhatWasSaved) {
    const BadFolder& c = GetParam();
    if (!c.setup(*this))
        GTEST_SKIP() << "needs a tmpfs mount";
    const QByteArray storedBefore = read("Systems/00AB.sdf");

    std::unique_ptr<SimProcess> sim;
    if (c.withSim) {
        sim = std::make_unique<SimProcess>(QStringList{"00AB", "--write-ini", path("tarvik.ini")});
        ASSERT_FALSE(sim->device().isEmpty());
        ASSERT_EQ(sim->command("event 00AB P 0C:12345"), "ok");
    }
    Headless app(dir.path(), c.args);
    if (c.waitFor) {
        EXPECT_TRUE(app.waitForLine(QString::fromLatin1(c.waitFor), 30000))
            << app.out().toStdString();
    }
    EXPECT_EQ(app.finish(c.waitFor != nullptr), c.exitCode) << app.err().toStdString();
    for (const QString& text : c.mustSay) {
        EXPECT_TRUE(app.err().contains(text) || app.out().contains(text))
            << "missing: " << text.toStdString() << "\nstderr: " << app.err().toStdString()
            << "\nstdout: " << app.out().toStdString();
    }
    // A failed start leaves the stored file as it was.
    if (c.exitCode != 0 && storedBefore != "<missing>") {
        EXPECT_EQ(read("Systems/00AB.sdf"), storedBefore) << "the stored file changed";
    }
}

const BadFolder kBadFolders[] = {
    {"NoSystemsFolder",
     [](BadFilesTest&) { return true; },
     true,
     {},
     nullptr,
     1,
     {Native("Systems/00AB.sdf: The folder does not exist")}},
    {"ShortSystemFile",
     [](BadFilesTest& t) {
         return QDir().mkpath(t.path("Systems")) &&
                t.write("Systems/00AB.sdf", QByteArray(100, 'x'));
     },
     true,
     {},
     nullptr,
     1,
     {Native("Systems/00AB.sdf: Read beyond end of file")}},
    {"ReadOnlySystems",
     [](BadFilesTest& t) { return t.mountTmpfs("Systems", BadFilesTest::Then::ReadOnly); },
     true,
     {},
     nullptr,
     1,
     {Native("Systems/00AB.sdf: "), "Read-only file system"}},
    {"FullDisk",
     [](BadFilesTest& t) { return t.mountTmpfs("Systems", BadFilesTest::Then::Full); },
     true,
     {},
     nullptr,
     1,
     {Native("Systems/00AB.sdf: "), "No space left on device"}},
    {"ReadOnlyLogs",
     [](BadFilesTest& t) {
         return t.knownController() && t.mountTmpfs("Logs", BadFilesTest::Then::ReadOnly);
     },
     true,
     {},
     // The event waits in the controller; the logger goes on and still ends cleanly.
     "Event log cannot be written, events wait",
     0,
     {Native("Logs/00AB")}},
    {"TooManyControllers",
     [](BadFilesTest& t) { return t.write("ctrls.txt", QByteArray("0001\r\n").repeated(33)); },
     false,
     {},
     nullptr,
     1,
     {"Only 32 Controllers allowed"}},
    {"BlankLinesAndLowercase",
     [](BadFilesTest& t) {
         return QDir().mkpath(t.path("Systems")) && t.write("ctrls.txt", "\r\n  \r\n00ab\r\n");
     },
     true,
     {"--select", "1"},
     "System file NOT found!",
     0,
     {"Serial Number discovered:00AB"}},
    {"GarbageLine",
     [](BadFilesTest& t) {
         return QDir().mkpath(t.path("Systems")) && t.write("ctrls.txt", "zz!!\r\n00AB\r\n");
     },
     true,
     {"--select", "1"},
     "Controller not found...",
     0,
     {}},
    {"BinaryIni",
     [](BadFilesTest& t) {
         return t.write("tarvik.ini", QByteArray("\x01\xff\xfe\x80 bin\r\n\x00", 11));
     },
     false,
     {},
     "Cannot open COM PORT",
     0,
     {}},
};

INSTANTIATE_TEST_SUITE_P(StartUp, BadFilesTest, ::testing::ValuesIn(kBadFolders),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
