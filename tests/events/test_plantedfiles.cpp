#include "data/IoError.h"
#include "data/ReadSmallFile.h"
#include "data/SystemFile.h"
#include "events/LogFile.h"
#include "support/WorkFolderTest.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <functional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// What another user could leave where the program reads or writes a file of its own. No case
// may block, write through the entry or make anything at its target.
enum class Planted { DanglingLink, LinkToFile, Fifo, Device };

struct Use {
    const char* name;
    const char* file; // under the working folder
    std::function<void(const QString& file)> run;
    bool followsLinks; // a file the operator picks: a link to a regular file is read through
};

class PlantedFilesTest : public WorkFolderTest {
protected:
    // Makes the entry; false when this machine cannot.
    bool plant(Planted what, const QString& file) {
        const QByteArray name = QFile::encodeName(file);
        QDir().mkpath(QFileInfo(file).path());
        switch (what) {
        case Planted::DanglingLink:
            return QFile::link(path("target"), file);
        case Planted::LinkToFile:
            writeFile("target", "kept");
            return QFile::link(path("target"), file);
        case Planted::Fifo:
            return ::mkfifo(name.constData(), 0600) == 0;
        case Planted::Device:
            return ::mknod(name.constData(), S_IFCHR | 0600, makedev(1, 3)) == 0; // null
        }
        return false;
    }
};

TEST_F(PlantedFilesTest, EveryUseRefusesWhatIsNotARegularFileOfItsOwn) {
    TSystemRec rec{};
    const Use uses[] = {
        {"load system file", "Systems/00AB.sdf", [&](const QString& f) { LoadSystemFile(rec, f); },
         false},
        {"save system file", "Systems/00AB.sdf", [&](const QString& f) { WriteSystemFile(rec, f); },
         false},
        {"daily log", "Logs/00AB/20260101.log",
         [](const QString& f) { AppendLogLine(f, "2026/01/01 10:00:00-Door forced open"); }, false},
        {"sync daily log", "Logs/00AB/20260101.log", [](const QString& f) { SyncLogFile(f); },
         false},
        {"users CSV import", "ImportExport/users.csv",
         [](const QString& f) { ReadSmallFile(f, kMaxUsersCsvBytes, Links::Follow); }, true},
    };
    const struct {
        Planted what;
        const char* name;
        const char* cause;       // with Links::Refuse
        const char* causeFollow; // when links are followed; null: read through
    } entries[] = {
        {Planted::DanglingLink, "dangling link", "symbolic link", "No such file"},
        {Planted::LinkToFile, "link to a file", "symbolic link", nullptr},
        {Planted::Fifo, "FIFO", "Not a regular file", "Not a regular file"},
        {Planted::Device, "device", "Not a regular file", "Not a regular file"},
    };
    for (const Use& use : uses) {
        for (const auto& entry : entries) {
            SCOPED_TRACE(std::string(use.name) + " / " + entry.name);
            QFile::remove(path("target"));
            const QString file = QDir::toNativeSeparators(path(use.file));
            QFile::remove(file);
            if (!plant(entry.what, file)) {
                // Only root may make a device node; elsewhere that row is left out.
                if (entry.what != Planted::Device || ::geteuid() == 0)
                    ADD_FAILURE() << "cannot plant the entry";
                continue;
            }
            const char* cause = use.followsLinks ? entry.causeFollow : entry.cause;
            try {
                use.run(file);
                EXPECT_EQ(cause, nullptr) << "not refused";
            } catch (const IoError& e) {
                ASSERT_NE(cause, nullptr) << e.what();
                const std::string text = e.what();
                EXPECT_EQ(text.rfind(file.toStdString(), 0), 0u) << text;
                EXPECT_NE(text.find(cause), std::string::npos) << text;
            }
            const QFileInfo target(path("target"));
            if (entry.what == Planted::LinkToFile)
                EXPECT_EQ(readFile("target"), "kept");
            else
                EXPECT_FALSE(target.exists() || target.isSymLink());
            // The entry is left as it was and no temporary file stays behind.
            EXPECT_TRUE(QFileInfo(file).isSymLink() || QFileInfo(file).exists());
            EXPECT_EQ(QDir(QFileInfo(file).path())
                          .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
                      QStringList{QFileInfo(file).fileName()});
        }
    }
}

// A link as Logs/ or Logs/<serial>/ would lead every line of a controller out of the working
// folder.
TEST_F(PlantedFilesTest, ALinkAsALogFolderIsRefused) {
    QTemporaryDir elsewhere;
    for (const char* folder : {"Logs", "Logs/00AB"}) {
        SCOPED_TRACE(folder);
        QFile::remove(path("Logs")); // the link of the case before
        if (folder == std::string_view("Logs/00AB")) {
            ASSERT_TRUE(QDir().mkpath(path("Logs")));
        }
        ASSERT_TRUE(QFile::link(elsewhere.path(), path(folder)));
        const QString log = path("Logs/00AB/20260101.log");
        for (const auto& use : {std::function<void()>([&] { AppendLogLine(log, "line"); }),
                                std::function<void()>([&] { SyncLogFile(log); })}) {
            try {
                use();
                ADD_FAILURE() << "not refused";
            } catch (const IoError& e) {
                EXPECT_EQ(std::string(e.what()),
                          (QDir::toNativeSeparators(path(folder)) + ": Is a symbolic link; refused")
                              .toStdString());
            }
        }
        EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
    }
}

} // namespace
