#pragma once

#include "data/ByteString.h"
#include "sim/Controller.h"
#include "sim/Rng.h"

#include <cstdint>
#include <map>

// Faults injected into the answers of the line. Counts apply to the next answers that some
// controller gives; frames that no controller answers do not use them up.
class Faults {
public:
    void silenceFrames(int n) { m_silentFrames = n; }
    void silenceUntil(std::int64_t ms) { m_silentUntilMs = ms; }
    void loseAck(int n) { m_lostAcks = n; }
    void noAnswer(int n) { m_unanswered = n; }
    void badChecksum(int n) { m_badChecksums = n; }
    void shortReply(int n) { m_shortReplies = n; }
    void noise(int bytes, int answers) {
        m_noiseBytes = bytes;
        m_noiseAnswers = answers;
    }

    // The controller answers `after` more frames, then neither sees nor answers any until it
    // is unmuted, as if it had gone off the line; its state stays.
    void mute(std::uint16_t serial, int after) { m_mutes[serial] = after; }
    void unmute(std::uint16_t serial) { m_mutes.erase(serial); }

    // True when the controller stays silent on this frame: it neither sees nor answers it.
    bool silenced(std::int64_t nowMs);
    // The same for one controller's mute; a frame it does see counts down what it has left.
    bool muted(std::uint16_t serial);
    // The bytes that go on the line for an answer the controller has made. An unanswered frame
    // has been acted on all the same (a fetch moves the read index); only its answer is lost.
    ByteString shape(const Answer& answer, Rng& rng);

private:
    int m_silentFrames = 0;
    std::int64_t m_silentUntilMs = 0;
    int m_lostAcks = 0;
    int m_unanswered = 0;
    int m_badChecksums = 0;
    int m_shortReplies = 0;
    int m_noiseBytes = 0;
    int m_noiseAnswers = 0;
    std::map<std::uint16_t, int> m_mutes; // serial: frames it answers before falling silent
};
