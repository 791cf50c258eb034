#pragma once

#include "EngineFixture.h"

#include "engine/LineSession.h"
#include "events/LogFile.h"

struct Shown : IDrainOutput {
    std::vector<std::string> events, sys;
    void addEventLine(const std::string& line) override { events.push_back(line); }
    void addSysLine(const std::string& line) override { sys.push_back(line); }
};

// The window's wiring: a session on a scripted line with controller 00AB at list position 0
// and an absent 1A2B at position 1.
class LineSessionTest : public WorkFolderTest {
public:
    void SetUp() override {
        WorkFolderTest::SetUp();
        start(dir.path());
    }

    // A fresh line and controller on a working folder of their own.
    void start(const QString& workDir) {
        work = workDir;
        QDir(work).mkpath(QStringLiteral("Systems"));
        session.reset();
        ctrl = AnsweringController{};
        auto l = std::make_unique<FakeLine>();
        l->responder = [this](FakeLine& fl, const ByteString& frame) { ctrl.answer(fl, frame); };
        session = std::make_unique<TLineSession>(clock, work, kDefaultDailyClockTime);
        session->UsePort(std::move(l));
        std::array<std::uint16_t, 32> serials{};
        serials[0] = 0x00AB;
        serials[1] = 0x1A2B;
        session->SetControllers(serials);
        comms = &session->ServeSelected(shown);
        session->Select(0);
    }

    void bringOnline() {
        for (int i = 0; i < 600 && !(Rec().Online && comms->Busy() == 0); ++i)
            session->Tick();
        ASSERT_EQ(Rec().Online, 1);
        ASSERT_EQ(comms->Busy(), 0);
    }

    // Ticks until the engine has fetched every entry up to the controller's write index.
    void fetchAll() {
        for (int i = 0; i < 100 && !(ctrl.bufOut == ctrl.bufIn && Rec().BufOut == ctrl.bufIn); ++i)
            session->Tick();
    }

    int loggedLines() const {
        QFile f(LogFileName(work, 0x00AB, "2025/03/14 09:26:53-", clock.now().date()));
        return f.open(QIODevice::ReadOnly) ? static_cast<int>(f.readAll().count('\n')) : 0;
    }

    int storedBufOut() const {
        session->WaitForSaves();
        auto stored = ZeroRecord();
        LoadSystemFile(*stored, SystemFileName(work, 0x00AB));
        return stored->BufOut;
    }

    QString work;
    FixedClock clock{QDateTime(QDate(2025, 3, 14), QTime(10, 0, 0))};
    AnsweringController ctrl;
    Shown shown;
    std::unique_ptr<TLineSession> session;
    TfrmComms* comms = nullptr;
    TSystemRec& Rec() { return comms->MainRec(); }
};
