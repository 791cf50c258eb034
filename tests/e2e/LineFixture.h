#pragma once

#include "data/Clock.h"
#include "data/SystemFile.h"
#include "engine/frmCommsU.h"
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

    void startEngine(std::uint16_t serial = 0x00AB) {
        comms = std::make_unique<TfrmComms>(*rec, clock, dir.path());
        comms->SetCtrlSerial(0, serial);
        QObject::connect(comms.get(), &TfrmComms::errorReport,
                         [this](const QString& m) { errors << m; });
        comms->FormCreate();
        ASSERT_EQ(comms->SysQueue(), "");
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

    FixedClock clock{QDateTime(QDate(2025, 3, 14), QTime(10, 0, 0))};
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<TfrmComms> comms;
    QStringList errors;
};
