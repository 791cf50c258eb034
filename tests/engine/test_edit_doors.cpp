#include "SessionFixture.h"

#include "data/RecordEdit.h"
#include "data/UsersEdit.h"
#include "data/WorkFiles.h"
#include "data/fs/FileSteps.h"
#include "support/CutDisk.h"

#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A step of the disk stopped until the test lets it go: a journal held in the middle of its I/O.
class Gate {
public:
    // The first caller waits for Release; later ones pass.
    void Hold() {
        std::unique_lock lock(m_mutex);
        if (m_reached)
            return;
        m_reached = true;
        m_cv.notify_all();
        m_cv.wait(lock, [this] { return m_released; });
    }
    bool WaitReached() {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, 10s, [this] { return m_reached; });
    }
    void Release() {
        const std::lock_guard lock(m_mutex);
        m_released = true;
        m_cv.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_reached = false;
    bool m_released = false;
};

// The first sync of a file whose name starts so is held.
class HeldSync : public IFileSteps {
public:
    explicit HeldSync(QString start) : m_start(std::move(start)) { WatchFileSteps(this); }
    ~HeldSync() override {
        gate.Release();
        WatchFileSteps(nullptr);
    }

    void Before(FileStep step, const std::string& path, const std::string&) override {
        if (step == FileStep::Sync &&
            QFileInfo(QString::fromStdString(path)).fileName().startsWith(m_start))
            gate.Hold();
    }
    void After(FileStep, const std::string&) override {}

    Gate gate;

private:
    QString m_start;
};

// Edits of two controllers from threads other than the line's: 00AB on the line, 1A2B listed
// and away. An answer waits for no other controller's journal, nor for its own journal's
// settling.
class EditDoorsTest : public LineSessionTest {
public:
    TEditDesk& desk() { return session->Edits(); }

    TRecordEdit card(std::uint16_t serial, int p, std::uint32_t value) {
        auto e = std::make_unique<TUsersEdit>();
        TakeUsers(*e, desk().RecordOf(serial));
        e->Work.Users[p].Card = value;
        e->SendSet[static_cast<std::size_t>(p)] = true;
        return UsersEditOf(*e);
    }
    TEditAnswer editElsewhere(std::uint16_t serial, const TRecordEdit& edit) {
        return std::async(std::launch::async, [&] { return desk().Edit(serial, edit); }).get();
    }
    QByteArray edits(std::uint16_t serial) const {
        QFile f(work + QStringLiteral("/Systems/") + SerialText(serial) + QStringLiteral(".edits"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static QByteArray editLine(std::uint64_t id) {
        return "edit " + QByteArray::number(static_cast<qulonglong>(id)) + '\n';
    }
};

TEST_F(EditDoorsTest, AnAnswerWaitsForNoOtherJournalNorForItsOwnSettling) {
    const struct Case {
        const char* name;
        std::uint16_t held; // whose journal is held
        const char* file;   // the file whose sync holds it
        bool settling;      // held in a settling, else in an append
    } cases[] = {
        {"another controller's append", 0x1A2B, "1A2B.edits", false},
        {"another controller's settling, its record of held edits", 0x1A2B, "1A2B.held.", true},
        {"another controller's settling, its new journal", 0x1A2B, "1A2B.edits.", true},
        {"its own settling, its new journal", 0x00AB, "00AB.edits.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(dir.path() + QStringLiteral("/case%1").arg(&c - cases));
        std::uint32_t value = 100;
        // Two kept edits each, so that a settling of the first rewrites the journal.
        std::vector<std::uint64_t> ids[2];
        for (int i = 0; i < 2; ++i)
            for (const std::uint16_t serial : {0x00AB, 0x1A2B}) {
                const TEditAnswer a = editElsewhere(serial, card(serial, 5, ++value));
                ASSERT_NE(a.Id, 0u);
                ids[serial == 0x00AB ? 0 : 1].push_back(a.Id);
            }
        const std::vector<std::uint64_t>& heldIds = ids[c.held == 0x00AB ? 0 : 1];

        const TRecordEdit mine = card(0x00AB, 6, ++value);
        const TRecordEdit other = card(c.held, 6, ++value);
        TEditAnswer heldAnswer;
        std::optional<HeldSync> disk;
        disk.emplace(QString::fromLatin1(c.file));
        std::thread holder([&] {
            if (c.settling)
                desk().Settle(c.held, {heldIds[0], 0});
            else
                heldAnswer = desk().Edit(c.held, other);
        });
        ASSERT_TRUE(disk->gate.WaitReached());
        auto answer = std::async(std::launch::async, [&] { return desk().Edit(0x00AB, mine); });
        const bool answered = answer.wait_for(10s) == std::future_status::ready;
        EXPECT_TRUE(answered) << "the answer waited for the held journal";
        disk.reset();
        holder.join();
        const TEditAnswer a = answer.get();
        // Neither record is loaded: the line has not been stepped.
        EXPECT_EQ(a.State, EditState::Waiting);
        if (!c.settling) {
            EXPECT_EQ(heldAnswer.State, EditState::Waiting);
        }

        // Whatever the order of the two, the journals lose nothing answered and keep nothing
        // settled.
        const QByteArray ab = edits(0x00AB);
        EXPECT_TRUE(ab.contains(editLine(a.Id)));
        for (const std::uint16_t serial : {0x00AB, 0x1A2B}) {
            const std::vector<std::uint64_t>& kept = ids[serial == 0x00AB ? 0 : 1];
            const bool settled = c.settling && serial == c.held;
            EXPECT_EQ(edits(serial).contains(editLine(kept[0])), !settled) << serial;
            EXPECT_TRUE(edits(serial).contains(editLine(kept[1]))) << serial;
        }
        session.reset();
    }
}

// A disk cut while a settling has put the new journal in place but not yet synced its folder.
class CutBeforeFolderSync : public IFileSteps {
public:
    explicit CutBeforeFolderSync(const QString& folder) : disk(folder) { WatchFileSteps(this); }
    ~CutBeforeFolderSync() override {
        gate.Release();
        WatchFileSteps(nullptr);
    }

    void Before(FileStep step, const std::string& path, const std::string& from) override {
        disk.Before(step, path, from);
        if (step == FileStep::SyncFolder && m_put)
            gate.Hold();
    }
    void After(FileStep step, const std::string& path) override {
        disk.After(step, path);
        if (step == FileStep::Rename &&
            QString::fromStdString(path).endsWith(QStringLiteral("00AB.edits")))
            m_put = true;
    }

    CutDisk disk;
    Gate gate;

private:
    std::atomic<bool> m_put = false;
};

// An edit answered between the settling's rename and its folder sync is on disk after a power
// cut: the old journal, which the cut would bring back, does not hold it.
TEST_F(EditDoorsTest, AnEditAnsweredWhileASettlingSyncsItsFolderOutlivesAPowerCut) {
    const std::uint64_t first = editElsewhere(0x00AB, card(0x00AB, 5, 101)).Id;
    const std::uint64_t second = editElsewhere(0x00AB, card(0x00AB, 6, 102)).Id;
    const TRecordEdit third = card(0x00AB, 7, 103);
    CutBeforeFolderSync cut(work + QStringLiteral("/Systems"));
    std::thread settler([&] { desk().Settle(0x00AB, {first, 0}); });
    ASSERT_TRUE(cut.gate.WaitReached());
    const TEditAnswer a = editElsewhere(0x00AB, third);
    EXPECT_EQ(a.State, EditState::Waiting);
    cut.disk.Cut();
    const QByteArray kept = edits(0x00AB);
    cut.gate.Release();
    settler.join();
    EXPECT_TRUE(kept.contains(editLine(second))) << kept.constData();
    EXPECT_TRUE(kept.contains(editLine(a.Id))) << kept.constData();
}

} // namespace
