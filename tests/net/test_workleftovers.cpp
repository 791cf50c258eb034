#include "net/logger/WorkLeftovers.h"
#include "support/WorkFolderTest.h"

#include <QFileInfo>

#include <unistd.h>

namespace {

class WorkLeftovers : public WorkFolderTest {};

// The temporaries of saves cut short go, whether or not the file they were to replace is there;
// the real files, names that only look alike, links and folders stay.
TEST_F(WorkLeftovers, OnlyTheTemporariesOfTheFilesReplacedGo) {
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("Logs/00AB")));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("Logs/elsewhere")));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("Systems/2C3D.sdf.00000000")));
    const struct {
        const char* name;
        bool goes;
    } files[] = {
        {"Systems/00AB.sdf", false},
        {"Systems/00AB.sdf.1a2b3c4d", true},
        {"Systems/3E4F.sdf.0badf00d", true}, // a first save: no file yet
        {"Systems/published.txt.00c0ffee", true},
        {"Logs/00AB/mqtt.cursor.deadbeef", true},
        {"Systems/00AB.sdf.1A2B3C4D", false}, // the program's digits are lower case
        {"Systems/00AB.sdf.1a2b3c4", false},
        {"Systems/00AB.sdf.1a2b3c4d5", false},
        {"Systems/00AB.sdf-1a2b3c4d", false},
        {"Systems/00ab.sdf.1a2b3c4d", false},
        {"Systems/0AB.sdf.1a2b3c4d", false},
        {"Systems/00AB.sdf.1a2b3c4g", false},
        {"Systems/00AB.edits.1a2b3c4d", true},
        {"Systems/00AB.held.1a2b3c4d", true},
        {"Systems/00AB.taking-7.1a2b3c4d", false},
        {"Systems/notes.txt.1a2b3c4d", false},
        {"Systems/mqtt.cursor.deadbeef", false},
        {"Logs/00AB/20261216.log.deadbeef", false},
        {"Logs/00AB/00AB.sdf.deadbeef", false},
        {"Logs/elsewhere/mqtt.cursor.deadbeef", false},
        {"kept.txt", false},
    };
    for (const auto& f : files)
        writeFile(QString::fromLatin1(f.name), "x");
    // A link under a temporary's name, to a file and to a folder of cursors: neither is
    // followed, and the link stays.
    ASSERT_EQ(::symlink(QFile::encodeName(path("kept.txt")).constData(),
                        QFile::encodeName(path("Systems/1A2B.sdf.cafebabe")).constData()),
              0);
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("other")));
    writeFile(QStringLiteral("other/mqtt.cursor.cafebabe"), "x");
    ASSERT_EQ(::symlink(QFile::encodeName(path("other")).constData(),
                        QFile::encodeName(path("Logs/1A2B")).constData()),
              0);

    const TLeftovers found = RemoveWorkLeftovers(dir.path());
    EXPECT_TRUE(found.Failures.empty());
    EXPECT_EQ(found.Removed.size(), 6);
    for (const auto& f : files)
        EXPECT_EQ(QFile::exists(path(QString::fromLatin1(f.name))), !f.goes) << f.name;
    EXPECT_TRUE(QFileInfo(path("Systems/1A2B.sdf.cafebabe")).isSymLink());
    EXPECT_EQ(readFile(QStringLiteral("kept.txt")), "x");
    EXPECT_TRUE(QFile::exists(path("other/mqtt.cursor.cafebabe")));
    EXPECT_TRUE(QFileInfo(path("Systems/2C3D.sdf.00000000")).isDir());

    const QStringList said = LeftoversMessages(dir.path(), found);
    ASSERT_EQ(said.size(), 1);
    EXPECT_TRUE(said[0].startsWith("Removed 6 temporary file(s) of saves cut short: "));
    EXPECT_TRUE(said[0].contains("Systems/00AB.sdf.1a2b3c4d")) << said[0].toStdString();
    EXPECT_TRUE(said[0].contains("Logs/00AB/mqtt.cursor.deadbeef")) << said[0].toStdString();

    // Nothing left: nothing to say.
    EXPECT_TRUE(LeftoversMessages(dir.path(), RemoveWorkLeftovers(dir.path())).isEmpty());
}

} // namespace
