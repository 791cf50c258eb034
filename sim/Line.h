#pragma once

#include "data/ByteString.h"
#include "sim/Controller.h"
#include "sim/Faults.h"
#include "sim/FrameReader.h"
#include "sim/Rng.h"

#include <QDateTime>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

inline constexpr int kMaxControllers = 32;

struct LineStats {
    int frames = 0;      // frames with a good checksum
    int answered = 0;    // frames a controller answered
    int unaddressed = 0; // frames no controller was addressed by
    int silenced = 0;    // frames lost to injected silence
    int early = 0;       // frames lost for coming within the turnaround after an answer
};

// The controllers that share one serial line, the faults injected into their answers, and
// the reader that turns the PC's bytes into frames.
class Line {
public:
    explicit Line(std::uint64_t seed) : m_noise(seed) {}

    // The new controller, or nullptr when the line is full or the serial is already on it.
    Controller* add(std::uint16_t serial);
    Controller* find(std::uint16_t serial);
    std::deque<Controller>& controllers() { return m_controllers; }

    Faults& faults() { return m_faults; }
    LineStats stats() const;
    int badFrames() const { return m_reader.badFrames(); }

    // Takes bytes the PC wrote; returns the bytes the controllers put on the line. Frames that
    // the bytes complete are lost when they came too early (within the turnaround after the
    // last answer): the controllers neither see nor answer them.
    ByteString receive(std::string_view bytes, const QDateTime& pcNow, std::int64_t nowMs,
                       bool early = false);

    // Receives one line per frame and per answer when set.
    std::function<void(const std::string&)> trace;

private:
    Controller* addressee(const ByteString& frame);

    std::deque<Controller> m_controllers; // a deque keeps references stable
    FrameReader m_reader;
    Faults m_faults;
    Rng m_noise;
    LineStats m_stats;
};
