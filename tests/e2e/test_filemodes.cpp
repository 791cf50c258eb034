#include "support/HeadlessProcess.h"
#include "support/SimProcess.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <map>
#include <sys/stat.h>

namespace {

// The process umask for one test, put back afterwards.
class Umask {
public:
    explicit Umask(mode_t mask) : m_saved(::umask(mask)) {}
    ~Umask() { ::umask(m_saved); }

private:
    mode_t m_saved;
};

// Every folder and file below root with its permission bits, by relative path.
std::map<QString, mode_t> Modes(const QString& root) {
    std::map<QString, mode_t> modes;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0)
            modes[QDir(root).relativeFilePath(path)] = st.st_mode & 07777;
    }
    return modes;
}

// A first start from the menu, then a day of logging, under the common umask 022: nothing the
// program made may be open to other users.
TEST(FileModes, UnderUmask022NothingTheProgramMakesIsOpenToOthers) {
    const Umask umask(022);
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcess first;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path());
    first.setProcessEnvironment(env);
    first.start(QStringLiteral(TARVIK_APP_PATH), {"--headless", "--user-workdir"});
    ASSERT_TRUE(first.waitForFinished(30000));
    EXPECT_EQ(first.exitCode(), 1) << "ends for want of ctrls.txt";
    const QString work = QDir(home.path()).filePath(QStringLiteral("tarvik"));
    ASSERT_TRUE(QDir(work).exists(QStringLiteral("Systems")));

    // The operator's own files: what mode they have is theirs to choose.
    SimProcess sim({"00AB", "--write-ini", QDir(work).filePath(QStringLiteral("tarvik.ini"))});
    ASSERT_FALSE(sim.device().isEmpty());
    QFile ctrls(QDir(work).filePath(QStringLiteral("ctrls.txt")));
    ASSERT_TRUE(ctrls.open(QIODevice::WriteOnly));
    ctrls.write("00AB\r\n");
    ctrls.close();
    const QDate day = QDate::currentDate().addDays(-10);
    ASSERT_EQ(sim.command("event 00AB b 00:00000 " + day.toString(Qt::ISODate) + "T09:26:53"),
              "ok");

    Headless app(work);
    const QString log = "Logs/00AB/" + day.toString(QStringLiteral("yyyyMMdd")) + ".log";
    ASSERT_TRUE(app.waitFor([&](const QString&) {
        return QFile(QDir(work).filePath(log)).size() > 0;
    })) << app.out().toStdString();
    ASSERT_EQ(app.finish(), 0) << app.err().toStdString();

    std::map<QString, mode_t> made = Modes(home.path());
    made.erase(QStringLiteral("tarvik/tarvik.ini"));
    made.erase(QStringLiteral("tarvik/ctrls.txt"));
    // A slow run may also have logged a line of today: whatever else was made is held to the
    // same modes.
    for (const QString& path :
         {QStringLiteral("tarvik"), QStringLiteral("tarvik/Systems"),
          QStringLiteral("tarvik/Systems/00AB.sdf"), QStringLiteral("tarvik/Logs"),
          QStringLiteral("tarvik/Logs/00AB"), "tarvik/" + log})
        EXPECT_EQ(made.count(path), 1U) << path.toStdString();
    for (const auto& [path, mode] : made)
        EXPECT_EQ(mode, QFileInfo(QDir(home.path()).filePath(path)).isDir() ? 0750U : 0640U)
            << path.toStdString();
}

} // namespace
