/*
 * Stamps each queued byte with the time it is due; take hands out bytes from the front up to now.
 */
#include "sim/Pacer.h"

#include "link/FrameLink.h"

#include <algorithm>

void Pacer::push(const ByteString& bytes, Clock::time_point arrived) {
    if (!m_paced) {
        for (char b : bytes)
            m_queue.emplace_back(arrived, b);
        m_last = arrived;
        return;
    }
    // At 1.04 ms a character, an idle line delivers the first byte 15 characters, about 15.6 ms,
    // after arrival; if earlier answers run on past that wait, it follows m_last by one character.
    Clock::time_point t = std::max(arrived + kFrameSize * kCharTime, m_last);
    for (char b : bytes) {
        t += kCharTime; // a byte is there once its stop bit has gone
        m_queue.emplace_back(t, b);
    }
    m_last = t;
}

ByteString Pacer::take(Clock::time_point now) {
    ByteString out;
    while (!m_queue.empty() && m_queue.front().first <= now) {
        out.push_back(m_queue.front().second);
        m_queue.pop_front();
    }
    return out;
}

std::optional<Pacer::Clock::time_point> Pacer::nextDue() const {
    if (m_queue.empty())
        return std::nullopt;
    return m_queue.front().first;
}
