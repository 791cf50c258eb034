/*
 * Decides whether a frame reaches its controller and what bytes its answer becomes. silenced and
 * muted are asked before the controller acts, shape afterwards; a call can spend a countdown, so
 * ask once per frame.
 */
#include "sim/Faults.h"

#include "link/FrameLink.h"

bool Faults::silenced(std::int64_t nowMs) {
    if (nowMs < m_silentUntilMs)
        return true;
    if (m_silentFrames > 0) {
        --m_silentFrames;
        return true;
    }
    return false;
}

bool Faults::muted(std::uint16_t serial) {
    const auto it = m_mutes.find(serial);
    if (it == m_mutes.end())
        return false;
    // With after = 2, two frames pass (2 to 1, 1 to 0); from then on the 0 stays and mutes.
    if (it->second == 0)
        return true;
    --it->second;
    return false;
}

ByteString Faults::shape(const Answer& answer, Rng& rng) {
    ByteString out;
    // Returns before the other counts, which wait for an answer that is really sent.
    if (m_unanswered > 0) {
        --m_unanswered;
        return out;
    }
    if (m_noiseAnswers > 0) {
        --m_noiseAnswers;
        for (int i = 0; i < m_noiseBytes; ++i) {
            auto b = static_cast<std::uint8_t>(rng.below(256));
            if (b == kAck) // noise must not pass for the acknowledge
                b = 0xFF;
            out.push_back(static_cast<char>(b));
        }
    }
    if (m_lostAcks > 0)
        --m_lostAcks;
    else
        out.push_back(static_cast<char>(kAck));
    if (answer.hasReply) {
        ByteString reply = answer.reply;
        if (m_badChecksums > 0) {
            --m_badChecksums;
            reply.back() = static_cast<char>(~static_cast<unsigned char>(reply.back()));
        }
        if (m_shortReplies > 0) {
            --m_shortReplies;
            reply.pop_back();
        }
        out += reply;
    }
    return out;
}
