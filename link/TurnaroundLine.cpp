#include "link/TurnaroundLine.h"

#include <thread>

bool TTurnaroundLine::write(const ByteString& bytes) {
    // The bytes of an answer are taken once they have come: the time they were taken is no
    // earlier than the end of the answer.
    const Clock::time_point ready = m_lastIn + m_turnaround;
    if (m_turnaround.count() > 0 && Clock::now() < ready)
        std::this_thread::sleep_until(ready);
    return m_port->write(bytes);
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
