#include "link/TurnaroundLine.h"

#include <thread>

bool TTurnaroundLine::write(const ByteString& bytes) {
    // The bytes of an answer are taken once they have come: the time they were taken is no
    // earlier than the end of the answer.
    const Clock::time_point giveUp = Clock::now() + kMaxQuietWait;
    while (m_turnaround.count() > 0) {
        const Clock::time_point ready = m_lastIn + m_turnaround;
        if (Clock::now() < ready)
            std::this_thread::sleep_until(ready);
        if (takeWaiting().empty() || Clock::now() >= giveUp)
            break;
    }
    return m_port->write(bytes);
}

ByteString TTurnaroundLine::takeWaiting() {
    ByteString got = m_port->takeWaiting();
    if (!got.empty())
        m_lastIn = Clock::now();
    return got;
}

std::optional<std::uint8_t> TTurnaroundLine::readByte() {
    const auto b = m_port->readByte();
    if (b)
        m_lastIn = Clock::now();
    return b;
}

ByteString TTurnaroundLine::readUpTo(std::size_t n) {
    ByteString got = m_port->readUpTo(n);
    if (!got.empty())
        m_lastIn = Clock::now();
    return got;
}
