/*
 * Takes the PC's bytes to the controllers and gathers their answers. receive cuts out frames,
 * finds the addressee of each, lets the faults swallow the frame or change its answer, and joins
 * the bytes in frame order. The order of the checks decides which counters move.
 */
#include "sim/Line.h"

#include "link/FrameLink.h"

Controller* Line::add(std::uint16_t serial) {
    if (m_controllers.size() >= static_cast<std::size_t>(kMaxControllers) || find(serial))
        return nullptr;
    return &m_controllers.emplace_back(serial);
}

Controller* Line::find(std::uint16_t serial) {
    for (Controller& c : m_controllers)
        if (c.serial() == serial)
            return &c;
    return nullptr;
}

LineStats Line::stats() const {
    return m_stats;
}

Controller* Line::addressee(const ByteString& frame) {
    const auto bus = static_cast<std::uint8_t>(frame[1]);
    if (bus == kBroadcastIndex) {
        if (frame[2] != 0 || frame[3] != 0)
            return nullptr;
        // Bytes 0x1A and 0x2B at offsets 5 and 6 look up serial 0x1A2B.
        return find(static_cast<std::uint16_t>(static_cast<std::uint8_t>(frame[5]) << 8 |
                                               static_cast<std::uint8_t>(frame[6])));
    }
    // Bus address 0 stands for none, so a controller that has it never matches here.
    for (Controller& c : m_controllers)
        if (c.busAddress() != 0 && c.busAddress() == bus)
            return &c;
    return nullptr;
}

ByteString Line::receive(std::string_view bytes, const QDateTime& pcNow, std::int64_t nowMs,
                         bool early) {
    ByteString out;
    for (const ByteString& frame : m_reader.feed(bytes)) {
        ++m_stats.frames;
        if (trace)
            trace("rx " + BytesToHex(frame));
        if (early) {
            ++m_stats.early;
            if (trace)
                trace("   too soon after the last answer");
            continue;
        }
        Controller* c = addressee(frame);
        if (!c) {
            ++m_stats.unaddressed;
            continue;
        }
        // Asked only for frames that have an addressee, so others spend no fault count; while the
        // whole line is silent, the || also leaves the controller's mute count alone.
        if (m_faults.silenced(nowMs) || m_faults.muted(c->serial())) {
            ++m_stats.silenced;
            if (trace)
                trace("   silent");
            continue;
        }
        const auto answer = c->handle(frame, pcNow);
        // A frame the controller declines raises only the frames counter.
        if (!answer)
            continue;
        // A controller that takes a bus address takes it over from any other.
        if (static_cast<std::uint8_t>(frame[1]) == kBroadcastIndex)
            for (Controller& other : m_controllers)
                if (&other != c && other.busAddress() == c->busAddress())
                    other.setBusAddress(0);
        ++m_stats.answered;
        const ByteString sent = m_faults.shape(*answer, m_noise);
        if (trace)
            trace("tx " + BytesToHex(sent));
        out += sent;
    }
    return out;
}
