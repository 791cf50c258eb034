#pragma once

#include "link/SerialLine.h"

#include <chrono>
#include <memory>

// A controller that has just answered needs a moment before it listens again (its transmitter
// lets go of the line): a frame written sooner is lost, and so is one written while an answer is
// still coming (an exchange given up before its reply ended). This port writes nothing until the
// line has been quiet for the turnaround since the last byte that came in, discarding what comes
// meanwhile; it owns the port it wraps.
class TTurnaroundLine final : public ISerialLine {
public:
    using Clock = std::chrono::steady_clock;
    // At 9600 bit/s a character takes 1.04 ms; two of them (README: the turnaround).
    static constexpr std::chrono::microseconds kDefaultTurnaround{2000};
    // A line that never falls quiet (noise) is written to all the same after this long.
    static constexpr std::chrono::milliseconds kMaxQuietWait{100};

    explicit TTurnaroundLine(std::unique_ptr<ISerialLine> port) : m_port(std::move(port)) {}

    void SetTurnaround(std::chrono::microseconds t) { m_turnaround = t; }
    std::chrono::microseconds Turnaround() const { return m_turnaround; }
    ISerialLine& Port() { return *m_port; }

    bool isOpen() const override { return m_port->isOpen(); }
    bool write(const ByteString& bytes) override;
    std::optional<std::uint8_t> readByte() override;
    ByteString readUpTo(std::size_t n) override;
    ByteString takeWaiting() override;

private:
    std::unique_ptr<ISerialLine> m_port;
    std::chrono::microseconds m_turnaround = kDefaultTurnaround;
    Clock::time_point m_lastIn{};
};
