#pragma once

#include "data/ByteString.h"

#include <QDateTime>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

inline constexpr int kCardPositions = 512;
inline constexpr int kRingSize = 3584;
inline constexpr std::uint16_t kSettingsAddress = 0x0800;
inline constexpr std::uint16_t kOptionsAddress = 0x0804;
inline constexpr std::uint16_t kSerialAddress = 0x0808;

// One ring entry as it travels in a GetLogEvents reply, offsets 5 to 12: time bytes A and B,
// minute, second, facility, card number high and low, event code.
using EventRecord = std::array<std::uint8_t, 8>;

// Packs a controller time and an event into a ring entry.
EventRecord PackEvent(const QDateTime& at, char code, std::uint8_t facility, std::uint16_t number);

// What a controller puts on the line for one frame: the acknowledge, then the reply if the
// command has one.
struct Answer {
    bool hasReply = false;
    ByteString reply; // 14 bytes when hasReply

    ByteString bytes() const;
};

// The clock fields of the last SetClock, as the controller decoded them.
struct ClockSetting {
    int second = 0, minute = 0, hour = 0, day = 0, month = 0, yearInCycle = 0, weekday = 0;
    int year = 0; // the full year chosen for yearInCycle
};

// One controller: the pure state machine behind the line. It sees whole frames with a good
// checksum and answers with the bytes to send; it never touches a port or the wall clock.
class Controller {
public:
    explicit Controller(std::uint16_t serial);

    std::uint16_t serial() const { return m_serial; }
    std::uint8_t busAddress() const { return m_bus; }
    void setBusAddress(std::uint8_t bus) { m_bus = bus; }

    // The answer to a 14-byte frame, or nothing when the frame is not for this controller.
    std::optional<Answer> handle(const ByteString& frame, const QDateTime& pcNow);

    // Controller memory: cards at 0x0000..0x07FF, settings 0x0800..0x0807, serial 0x0808.
    std::uint8_t readByte(std::uint16_t address) const;
    void writeByte(std::uint16_t address, std::uint8_t value);
    std::uint32_t card(int position) const;
    void setCard(int position, std::uint32_t value);
    // DUT, DOT, AT, ICS, Options.
    std::array<std::uint8_t, 5> settings() const;
    void setSettings(const std::array<std::uint8_t, 5>& s);

    // Event ring.
    std::uint16_t writeIndex() const { return m_writeIndex; }
    std::uint16_t readIndex() const { return m_readIndex; }
    void setRing(std::uint16_t writeIndex, std::uint16_t readIndex);
    const EventRecord& entry(int index) const { return m_ring[static_cast<std::size_t>(index)]; }
    void appendEvent(const EventRecord& e);
    int lostEvents() const { return m_lost; }

    // The controller's own time: the PC's time until the first SetClock, then the time set,
    // running on.
    QDateTime clockNow(const QDateTime& pcNow) const;
    const std::optional<ClockSetting>& clockSetting() const { return m_clockSet; }

    int reloads() const { return m_reloads; }

private:
    Answer reply(const ByteString& frame, const std::vector<std::uint8_t>& data) const;
    void setClock(const ByteString& frame, const QDateTime& pcNow);

    std::uint16_t m_serial;
    std::uint8_t m_bus = 0;
    std::array<std::uint8_t, 0x0808> m_memory{}; // cards and settings; the serial is fixed
    std::vector<EventRecord> m_ring;
    std::uint16_t m_writeIndex = 0;
    std::uint16_t m_readIndex = 0;
    int m_lost = 0;
    std::optional<ClockSetting> m_clockSet;
    QDateTime m_clockBase; // controller time at the moment it was set
    QDateTime m_setAt;     // PC time of that moment
    int m_reloads = 0;
};
