#pragma once

#include "data/Clock.h"
#include "engine/frmCommsU.h"
#include "support/KnownController.h"
#include "support/SimProcess.h"

#include <QDir>
#include <QTemporaryDir>

#include <memory>

// The engine with the real serial driver on a tarvik-sim line, serving controller 00AB, which
// a system file in a fresh working folder names as known. Started, it discovers the
// controller and then polls it.
struct EngineOnSim {
    QTemporaryDir dir;
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<TSystemRec> rec = ZeroRecord();
    SystemClock clock;
    std::unique_ptr<TfrmComms> comms;

    // simArgs come after the controller and the tarvik.ini the engine reads.
    explicit EngineOnSim(const QStringList& simArgs) {
        QDir(dir.path()).mkdir(QStringLiteral("Systems"));
        StoreKnownController(dir.path(), 0x00AB);
        sim = std::make_unique<SimProcess>(
            QStringList{"00AB", "--write-ini", QDir(dir.path()).filePath("tarvik.ini")} + simArgs);
        comms = std::make_unique<TfrmComms>(*rec, clock, dir.path());
        comms->CtrlSerials[0] = 0x00AB;
    }

    // False when the simulator did not start; otherwise the engine runs from the next tick.
    bool start() {
        if (sim->device().isEmpty())
            return false;
        comms->FormCreate();
        return true;
    }
};
