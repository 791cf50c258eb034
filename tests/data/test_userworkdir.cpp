/*
 * Checks that the working folder is made on first use and kept on later ones, with XDG_DATA_HOME
 * pointed at a temporary folder for the length of each test.
 */
#include "data/IoError.h"
#include "data/UserWorkDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

class UserWorkDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    }
    // Puts the old value back, so that tests running later in this process do not see the
    // temporary folder, which is deleted with the fixture.
    void TearDown() override { qputenv("XDG_DATA_HOME", saved); }

    QTemporaryDir home;
    QByteArray saved;
};

TEST_F(UserWorkDirTest, FirstStartMakesTheFolderWithAnEmptySystemsFolder) {
    const QString dir = EnsureUserWorkDir();
    EXPECT_EQ(QDir(dir), QDir(home.filePath("tarvik")));
    EXPECT_TRUE(QDir(dir).exists("Systems"));
    EXPECT_TRUE(QDir(dir + "/Systems").isEmpty());
}

TEST_F(UserWorkDirTest, LaterStartsKeepWhatTheFolderHolds) {
    const QString dir = EnsureUserWorkDir();
    QFile f(dir + "/Systems/00AB.sdf");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();
    EXPECT_EQ(EnsureUserWorkDir(), dir);
    EXPECT_EQ(QFile(dir + "/Systems/00AB.sdf").size(), 1);
}

TEST_F(UserWorkDirTest, AFolderThatCannotBeMadeNamesIt) {
    QFile blocker(home.filePath("tarvik"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
    blocker.close();
    try {
        EnsureUserWorkDir();
        FAIL() << "no error";
    } catch (const IoError& e) {
        // The plain file stops Systems from being made below it, and the message has to carry that
        // path.
        EXPECT_NE(std::string(e.what()).find("Systems"), std::string::npos) << e.what();
    }
}

} // namespace
