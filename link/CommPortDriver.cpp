#include "link/CommPortDriver.h"

#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

// A character on the line: a start bit, 8 data bits and a stop bit at 9600 bit/s.
constexpr std::chrono::nanoseconds kCharTime{10'000'000'000 / 9600};

// What n characters need on the line, at most one input timeout.
std::chrono::nanoseconds LineTime(std::size_t n) {
    return std::min<std::chrono::nanoseconds>(
        kCharTime * static_cast<long>(n), std::chrono::milliseconds(TCommPortDriver::InputTimeout));
}

} // namespace

TCommPortDriver::TCommPortDriver(QObject* parent) : QObject(parent) {
    m_drain.setInterval(PollingDelay);
    connect(&m_drain, &QTimer::timeout, this, &TCommPortDriver::drainIdle);
    // An adapter unplugged: the device is gone, and a port left open would spin on the bytes it
    // cannot write. Closed once the port's own call is over.
    connect(&m_port, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError e) {
        if (e == QSerialPort::ResourceError || e == QSerialPort::WriteError ||
            e == QSerialPort::ReadError) {
            m_lost = true;
            // Not the port of a later Connect.
            QMetaObject::invokeMethod(
                this,
                [this, opened = m_opened] {
                    if (opened == m_opened)
                        lose();
                },
                Qt::QueuedConnection);
        }
    });
}

TCommPortDriver::~TCommPortDriver() {
    Disconnect();
}

bool TCommPortDriver::Connect() {
    Disconnect();
    ++m_opened;
    m_port.setPortName(PortName);
    if (!m_port.open(QIODevice::ReadWrite))
        return false;
    const bool ok =
        m_port.setBaudRate(QSerialPort::Baud9600) && m_port.setDataBits(QSerialPort::Data8) &&
        m_port.setParity(QSerialPort::NoParity) && m_port.setStopBits(QSerialPort::OneStop) &&
        m_port.setFlowControl(QSerialPort::NoFlowControl);
    if (!ok) {
        m_port.close();
        return false;
    }
    // A pseudo-terminal refuses the modem lines; that is no reason to give up the port.
    m_port.setDataTerminalReady(true);
    m_port.setRequestToSend(true);
    m_port.setReadBufferSize(BufSize);
    m_port.clear(QSerialPort::AllDirections);
    m_port.clearError();
    m_drain.start();
    return true;
}

void TCommPortDriver::Disconnect() {
    m_lost = false;
    m_drain.stop();
    if (m_port.isOpen())
        m_port.close();
}

bool TCommPortDriver::write(const ByteString& bytes) {
    if (!isOpen())
        return false;
    // A frame starts an exchange: bytes still waiting are a late answer to an earlier frame
    // (noise made it miss its acknowledge), and read now they would pass for this answer.
    m_port.readAll();
    m_port.clear(QSerialPort::Input);
    if (m_port.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
        static_cast<qint64>(bytes.size()))
        return false;
    while (m_port.bytesToWrite() > 0) {
        const qint64 before = m_port.bytesToWrite();
        if (!m_port.waitForBytesWritten(OutputTimeout) && m_port.bytesToWrite() >= before) {
            // Nothing moves in half a second without flow control: the device is gone.
            lose();
            return false;
        }
    }
    return true;
}

void TCommPortDriver::lose() {
    m_lost = true;
    m_drain.stop();
    if (m_port.isOpen())
        m_port.close();
}

std::optional<std::uint8_t> TCommPortDriver::readByte() {
    if (!isOpen())
        return std::nullopt;
    m_reading = true;
    QElapsedTimer waited;
    waited.start();
    std::optional<std::uint8_t> result;
    int emptyWakes = 0;
    for (;;) {
        char c;
        if (m_port.bytesAvailable() > 0 && m_port.getChar(&c)) {
            result = static_cast<std::uint8_t>(c);
            break;
        }
        const qint64 left = InputTimeout - waited.elapsed();
        if (left < 0)
            break;
        const qint64 before = waited.elapsed();
        const bool ready = m_port.waitForReadyRead(static_cast<int>(left) + 1);
        if (m_port.error() != QSerialPort::NoError && m_port.error() != QSerialPort::TimeoutError)
            break;
        m_port.clearError();
        // A device that is gone (an adapter pulled out) wakes every wait at once with nothing
        // to read: lost now, rather than spinning through every read until the port says so.
        if (!ready && waited.elapsed() - before + 1 < left && ++emptyWakes >= kLostWakes) {
            lose();
            break;
        }
    }
    m_reading = false;
    return result;
}

ByteString TCommPortDriver::readUpTo(std::size_t n) {
    ByteString out;
    const auto first = n > 0 ? readByte() : std::nullopt;
    if (!first)
        return out;
    out.push_back(static_cast<char>(*first));
    m_reading = true;
    takeBuffered(out, n);
    // The rest of a burst follows at line speed. Rather than wake at every byte, sleep for the
    // time the missing bytes need on the line and take what the port buffered meanwhile.
    if (out.size() < n) {
        std::this_thread::sleep_for(LineTime(n - out.size()));
        fetch(0);
        takeBuffered(out, n);
    }
    // Bytes that are late wake the wait as they come. When none comes within the time the
    // missing bytes need, the burst has paused: the caller's next attempt waits for it.
    while (out.size() < n) {
        const std::size_t had = out.size();
        fetch(static_cast<int>(
            std::chrono::ceil<std::chrono::milliseconds>(LineTime(n - out.size())).count()));
        takeBuffered(out, n);
        if (out.size() == had)
            break;
    }
    m_reading = false;
    return out;
}

ByteString TCommPortDriver::takeWaiting() {
    ByteString out;
    if (!isOpen())
        return out;
    fetch(0);
    takeBuffered(out, BufSize);
    return out;
}

void TCommPortDriver::fetch(int waitMs) {
    m_port.waitForReadyRead(waitMs);
    m_port.clearError();
}

void TCommPortDriver::takeBuffered(ByteString& out, std::size_t n) {
    if (out.size() >= n)
        return;
    const QByteArray got = m_port.read(static_cast<qint64>(n - out.size()));
    out.append(got.constData(), static_cast<std::size_t>(got.size()));
}

void TCommPortDriver::drainIdle() {
    if (!m_reading && isOpen())
        m_port.readAll();
}
