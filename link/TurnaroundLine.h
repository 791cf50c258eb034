#pragma once

#include "link/SerialLine.h"

#include <chrono>
#include <memory>

// A controller that has just answered needs a moment before it listens again (its transmitter
// lets go of the line): a frame written sooner is lost. This port writes nothing until the
// turnaround has passed since the last byte that came in; it owns the port it wraps.
class TTurnaroundLine final : public ISerialLine {
public:
    using Clock = std::chrono::steady_clock;
    // At 9600 bit/s a character takes 1.04 ms; two of them (README: the turnaround).
    static constexpr std::chrono::microseconds kDefaultTurnaround{2000};

    explicit TTurnaroundLine(std::unique_ptr<ISerialLine> port) : m_port(std::move(port)) {}

    void SetTurnaround(std::chrono::microseconds t) { m_turnaround = t; }
    std::chrono::microseconds Turnaround() const { return m_turnaround; }
    ISerialLine& Port() { return *m_port; }

    bool isOpen() const override { return m_port->isOpen(); }
    bool write(const ByteString& bytes) override;
    std::optional<std::uint8_t> readByte() override;
    ByteString readUpTo(std::size_t n) override;

private:
    std::unique_ptr<ISerialLine> m_port;
    std::chrono::microseconds m_turnaround = kDefaultTurnaround;
    Clock::time_point m_lastIn{};
};
