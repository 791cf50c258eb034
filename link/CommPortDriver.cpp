#include "link/CommPortDriver.h"

#include <QElapsedTimer>

TCommPortDriver::TCommPortDriver(QObject* parent) : QObject(parent) {
    m_drain.setInterval(PollingDelay);
    connect(&m_drain, &QTimer::timeout, this, &TCommPortDriver::drainIdle);
}

TCommPortDriver::~TCommPortDriver() {
    Disconnect();
}

bool TCommPortDriver::Connect() {
    Disconnect();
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
    m_drain.stop();
    if (m_port.isOpen())
        m_port.close();
}

bool TCommPortDriver::write(const ByteString& bytes) {
    if (!m_port.isOpen())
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
        if (!m_port.waitForBytesWritten(OutputTimeout) && m_port.bytesToWrite() >= before)
            return false;
    }
    return true;
}

std::optional<std::uint8_t> TCommPortDriver::readByte() {
    if (!m_port.isOpen())
        return std::nullopt;
    m_reading = true;
    QElapsedTimer waited;
    waited.start();
    std::optional<std::uint8_t> result;
    for (;;) {
        char c;
        if (m_port.bytesAvailable() > 0 && m_port.getChar(&c)) {
            result = static_cast<std::uint8_t>(c);
            break;
        }
        const qint64 left = InputTimeout - waited.elapsed();
        if (left < 0)
            break;
        m_port.waitForReadyRead(static_cast<int>(left) + 1);
        if (m_port.error() != QSerialPort::NoError && m_port.error() != QSerialPort::TimeoutError)
            break;
        m_port.clearError();
    }
    m_reading = false;
    return result;
}

void TCommPortDriver::drainIdle() {
    if (!m_reading && m_port.isOpen())
        m_port.readAll();
}
