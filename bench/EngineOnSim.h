#pragma once

#include "data/Clock.h"
#include "engine/LineSession.h"
#include "engine/frmCommsU.h"
#include "events/LogDrain.h"
#include "link/CommPortDriver.h"
#include "support/KnownController.h"
#include "support/SimProcess.h"

#include <QDir>
#include <QTemporaryDir>

#include <memory>

// The serial driver as the link used it before it took bursts: every read attempt brings one
// byte at most, so the driver wakes at every byte. For comparing the two under one load.
class ByteWiseLine final : public ISerialLine {
public:
    explicit ByteWiseLine(std::unique_ptr<TCommPortDriver> port) : m_port(std::move(port)) {}
    bool isOpen() const override { return m_port->isOpen(); }
    bool write(const ByteString& bytes) override { return m_port->write(bytes); }
    std::optional<std::uint8_t> readByte() override { return m_port->readByte(); }

private:
    std::unique_ptr<TCommPortDriver> m_port;
};

// The engine with the real serial driver on a tarvik-sim line, serving controller 00AB, which
// a system file in a fresh working folder names as known. Started, it discovers the
// controller and then polls it.
struct EngineOnSim {
    // Counts the event lines the session logs.
    struct Counted : IDrainOutput {
        int events = 0;
        void addEventLine(const std::string& line) override { events += line.rfind("* ", 0) != 0; }
        void addSysLine(const std::string&) override {}
    };

    QTemporaryDir dir;
    std::unique_ptr<SimProcess> sim;
    SystemClock clock;
    Counted counted;
    std::unique_ptr<TLineSession> session;
    TfrmComms* comms = nullptr;
    const TSystemRec* rec = nullptr;

    // simArgs come after the controller and the tarvik.ini the engine reads.
    EngineOnSim(const QStringList& simArgs, bool byteWise) : m_byteWise(byteWise) {
        QDir(dir.path()).mkdir(QStringLiteral("Systems"));
        StoreKnownController(dir.path(), 0x00AB);
        sim = std::make_unique<SimProcess>(
            QStringList{"00AB", "--write-ini", QDir(dir.path()).filePath("tarvik.ini")} + simArgs);
    }

    // False when the simulator did not start; otherwise the session runs from the next tick.
    bool start() {
        if (sim->device().isEmpty())
            return false;
        std::unique_ptr<ISerialLine> port;
        if (m_byteWise) {
            auto driver = std::make_unique<TCommPortDriver>();
            driver->PortName = sim->device();
            if (!driver->Connect())
                return false;
            port = std::make_unique<ByteWiseLine>(std::move(driver));
        }
        session = std::make_unique<TLineSession>(clock, dir.path(), kDefaultDailyClockTime);
        if (port)
            session->UsePort(std::move(port));
        session->Open();
        std::array<std::uint16_t, 32> serials{};
        serials[0] = 0x00AB;
        session->SetControllers(serials);
        comms = &session->ServeSelected(counted);
        rec = &comms->MainRec();
        session->Select(0);
        session->Start();
        return true;
    }

private:
    bool m_byteWise;
};
