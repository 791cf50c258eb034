#pragma once

#include "data/Clock.h"
#include "data/SystemFile.h"
#include "engine/LineSession.h"
#include "engine/frmCommsU.h"
#include "events/LogDrain.h"
#include "support/RunUntil.h"
#include "support/SimProcess.h"
#include "support/WorkFolderTest.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstring>
#include <functional>
#include <memory>

// The engine on a real pseudo-terminal against tarvik-sim, in a fresh working folder.
class LineTest : public WorkFolderTest {
protected:
    void startSim(QStringList args) {
        args << QStringLiteral("--write-ini") << QDir(dir.path()).filePath("tarvik.ini");
        sim = std::make_unique<SimProcess>(args);
        ASSERT_FALSE(sim->device().isEmpty());
    }

    // A session on the port of tarvik.ini serving the controller at bus index 1, running.
    void startEngine(std::uint16_t serial = 0x00AB) {
        session = std::make_unique<TLineSession>(clock, dir.path(), kDefaultDailyClockTime);
        QObject::connect(session.get(), &TLineSession::errorReport,
                         [this](const QString& m) { errors << m; });
        session->Open();
        std::array<std::uint16_t, 32> serials{};
        serials[0] = serial;
        session->SetControllers(serials);
        comms = &session->ServeSelected(drained);
        rec = &comms->MainRec();
        session->Select(0);
        session->Start();
        ASSERT_EQ(sysQueue(), "");
    }

    // The system messages queued so far, drained or not, as the engine queued them.
    std::string sysQueue() const { return drained.sys + comms->SysQueue(); }
    std::string eventQueue() const { return drained.events + comms->EventQueue(); }
    void clearQueues() {
        drained = {};
        comms->SysQueue().clear();
        comms->EventQueue().clear();
    }

    // Lets the engine run until the condition holds; false when it did not within the bound.
    bool runUntil(const std::function<bool()>& done, int ms = 60000) { return RunUntil(done, ms); }

    bool onlineAndPolling() { return rec->Online == 1 && comms->Busy() == 0; }

    // A system file as the tool would have left it: online, nothing pending.
    void storeFile(const std::function<void(TSystemRec&)>& edit = {}) {
        StoreKnownController(dir.path(), 0x00AB, edit);
    }

    static int count(const std::string& text, const std::string& what) {
        int n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }

    // The drained lines put back in the form the engine queued them: "*" + text + "|" for a
    // stamped message, "@" + text + "|" for the rest.
    struct Drained : IDrainOutput {
        std::string sys, events;
        static std::string queued(const std::string& line) {
            // "dd.MM.yyyy HH:mm:ss " in front of a "*" message.
            const bool stamped = line.size() > 20 && line[2] == '.' && line[5] == '.' &&
                                 line[13] == ':' && line[19] == ' ';
            return stamped ? "*" + line.substr(20) + "|" : "@" + line + "|";
        }
        void addEventLine(const std::string& line) override {
            // The list's restart marker is the session's, not a message of the engine's.
            if (line != "Starting...")
                events += queued(line);
        }
        void addSysLine(const std::string& line) override { sys += queued(line); }
    };

    FixedClock clock{QDateTime(QDate(2025, 3, 14), QTime(10, 0, 0))};
    std::unique_ptr<SimProcess> sim;
    Drained drained;
    std::unique_ptr<TLineSession> session;
    TfrmComms* comms = nullptr;
    QStringList errors;
};
