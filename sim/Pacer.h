#pragma once

#include "data/ByteString.h"

#include <chrono>
#include <deque>
#include <optional>
#include <utility>

// Lets answer bytes out at the speed of the line. Unpaced, every byte is due at once.
// Paced, a character takes 10 bits at 9600 bit/s, and an answer starts only once the
// frame that asked for it would have taken its own 14 characters to arrive.
class Pacer {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::nanoseconds kCharTime{10'000'000'000 / 9600};

    explicit Pacer(bool paced) : m_paced(paced) {}

    // Queues the answer to a frame that was read at `arrived`.
    void push(const ByteString& bytes, Clock::time_point arrived);
    // The queued bytes whose time has come, in order.
    ByteString take(Clock::time_point now);
    std::optional<Clock::time_point> nextDue() const;
    // When the last answer queued has left (or will have left) the line.
    Clock::time_point answerEnd() const { return m_last; }

private:
    bool m_paced;
    std::deque<std::pair<Clock::time_point, char>> m_queue;
    Clock::time_point m_last{};
};
