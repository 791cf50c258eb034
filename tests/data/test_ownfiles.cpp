/*
 * Checks on the real file system how files and folders are written and read: the permission bits
 * they get, the error texts, and that no temporary file stays behind. The fixture builds on the
 * folder of WorkFolderTest and sets a known umask, which is process-wide and is therefore put back
 * after each test.
 */
#include "data/IoError.h"
#include "data/ReadSmallFile.h"
#include "data/RegularFile.h"
#include "data/ReplaceFile.h"
#include "support/WorkFolderTest.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace {

class OwnFilesTest : public WorkFolderTest {
protected:
    void SetUp() override {
        WorkFolderTest::SetUp();
        // With mask 022 a plain 0666 file would come out as 0644 and a plain 0777 folder as 0755,
        // so the 0640 and 0750 expected below have to be asked for explicitly.
        m_savedMask = ::umask(022);
    }
    void TearDown() override { ::umask(m_savedMask); }

    mode_t modeOf(const QString& rel) const {
        struct stat st {};
        EXPECT_EQ(::stat(QFile::encodeName(path(rel)).constData(), &st), 0) << rel.toStdString();
        // Drops the file type bits so that only the permissions are compared.
        return st.st_mode & 07777;
    }
    QStringList entries(const QString& rel) const {
        // Hidden entries count too, or a leftover temporary file with a leading dot would go
        // unseen.
        return QDir(path(rel)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

private:
    mode_t m_savedMask = 0;
};

TEST_F(OwnFilesTest, ReplacingMakesNewFiles0640AndKeepsTheModeOfAnExistingOne) {
    ReplaceFile(path("Systems/new.sdf"), "new");
    EXPECT_EQ(modeOf("Systems/new.sdf"), 0640u);
    writeFile("Systems/old.sdf", "old");
    // 0604 is neither the 0640 of a new file nor what the mask would give, so finding it
    // afterwards shows that the old mode was carried over.
    ASSERT_EQ(::chmod(QFile::encodeName(path("Systems/old.sdf")).constData(), 0604), 0);
    ReplaceFile(path("Systems/old.sdf"), "replaced");
    EXPECT_EQ(modeOf("Systems/old.sdf"), 0604u);
    EXPECT_EQ(readFile("Systems/old.sdf"), "replaced");
    EXPECT_EQ(entries("Systems"), (QStringList{"new.sdf", "old.sdf"})) << "no temporary file";
}

TEST_F(OwnFilesTest, AFailedReplaceNamesTheFileAndLeavesNothingBehind) {
    const QString target = path("Systems/out.csv");
    ASSERT_TRUE(QDir().mkdir(target)); // a folder where the file should go
    try {
        ReplaceFile(target, "x");
        FAIL() << "no error";
    } catch (const IoError& e) {
        EXPECT_EQ(std::string(e.what()), (target + ": Not a regular file; refused").toStdString());
    }
    try {
        ReplaceFile(path("missing/out.csv"), "x");
        FAIL() << "no error";
    } catch (const IoError& e) {
        EXPECT_EQ(std::string(e.what()),
                  (path("missing/out.csv") + ": No such file or directory").toStdString());
    }
    EXPECT_EQ(entries("Systems"), QStringList{"out.csv"});
}

TEST_F(OwnFilesTest, FoldersAreMade0750AndExistingOnesKeepTheirMode) {
    ASSERT_EQ(::chmod(QFile::encodeName(path("Systems")).constData(), 0755), 0);
    MakeOwnFolders(path("Systems/a/b"));
    EXPECT_EQ(modeOf("Systems"), 0755u);
    EXPECT_EQ(modeOf("Systems/a"), 0750u);
    EXPECT_EQ(modeOf("Systems/a/b"), 0750u);
    MakeOwnFolders(path("Systems/a/b")); // already there
}

TEST_F(OwnFilesTest, ASmallFileIsReadUpToItsLimitAndRefusedBeyond) {
    writeFile("users.csv", QByteArray(100, 'x'));
    // The limit itself is still allowed: 100 bytes pass with limit 100 and fail with 99.
    EXPECT_EQ(ReadSmallFile(path("users.csv"), 100, Links::Refuse), QByteArray(100, 'x'));
    try {
        ReadSmallFile(path("users.csv"), 99, Links::Refuse);
        FAIL() << "no error";
    } catch (const IoError& e) {
        EXPECT_EQ(std::string(e.what()),
                  (path("users.csv") + ": Larger than 99 bytes; not read").toStdString());
    }
}

} // namespace
