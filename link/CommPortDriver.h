#pragma once

#include "link/SerialLine.h"

#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QTimer>

// The serial port of the controller line: 9600 8N1, no flow control, DTR and RTS on.
// Reads wait at most InputTimeout ms for a byte; between exchanges an idle drain discards
// whatever arrives, so a late reply never reaches the next exchange.
class TCommPortDriver final : public QObject, public ISerialLine {
    Q_OBJECT
public:
    static constexpr int InputTimeout = 25;
    static constexpr int OutputTimeout = 500;
    static constexpr int PollingDelay = 50;
    static constexpr int BufSize = 2048;
    // Waits in a row that end at once with nothing read: the device is gone.
    static constexpr int kLostWakes = 3;

    explicit TCommPortDriver(QObject* parent = nullptr);
    ~TCommPortDriver() override;

    QString PortName;

    // Opens PortName with the line settings, empties both buffers, starts the idle drain.
    bool Connect();
    void Disconnect();
    QString errorText() const { return m_port.errorString(); }

    // False once the device is gone (an adapter unplugged), until Connect opens it again.
    bool isOpen() const override { return m_port.isOpen() && !m_lost; }
    bool write(const ByteString& bytes) override;
    std::optional<std::uint8_t> readByte() override;
    ByteString readUpTo(std::size_t n) override;
    ByteString takeWaiting() override;

private:
    void drainIdle();
    // The device is gone: closed until Connect opens it again.
    void lose();
    // Moves what the device holds into the port's buffer, waiting at most waitMs for a byte.
    void fetch(int waitMs);
    // Moves up to n - out.size() bytes that the port has buffered to the end of out.
    void takeBuffered(ByteString& out, std::size_t n);

    QSerialPort m_port;
    QTimer m_drain;
    bool m_reading = false;
    bool m_lost = false;
    unsigned m_opened = 0; // Connect calls
};
