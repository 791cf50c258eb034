/*
 * Simulates one door controller as the PC sees it over the line: a frame goes into handle, which
 * checks whom it addresses, carries out the command on memory, clock or event ring, and returns an
 * acknowledge, with or without a reply frame, or nothing for silence. Cards and settings live in
 * the same byte memory that the frames read and write, so the setters and the protocol see each
 * other's changes. appendEvent moves the write index of the ring, and reading an event over the
 * line moves the read index.
 */
#include "sim/Controller.h"

#include "link/FrameLink.h"

namespace {

// The cast to unsigned matters when bytes are joined by shifts: a char of 0x80 or more could be
// negative and would set all the higher bits. The index is not checked, so handle tests the frame
// size first.
std::uint8_t At(const ByteString& s, int i) {
    return static_cast<std::uint8_t>(s[static_cast<std::size_t>(i)]);
}

// 0x59 gives 5 * 10 + 9 = 59. Digits above 9 are not refused, so an odd byte can give an
// impossible time, which clockNow deals with.
int FromBcd(std::uint8_t v) {
    return (v >> 4) * 10 + (v & 0x0F);
}

std::uint16_t Advance(std::uint16_t index) {
    return static_cast<std::uint16_t>((index + 1) % kRingSize);
}

} // namespace

// Packs the time in plain binary, not BCD, with the month split over two bytes. For 17 November
// 2023, 14 h: day 0x11, the month's low bit 0x20 and 2023 % 4 = 3 as 0xC0 make 0xF1; hour 0x0E and
// the month's upper bits, 5 << 5, make 0xAE. Only the year's remainder is kept.
EventRecord PackEvent(const QDateTime& at, char code, std::uint8_t facility, std::uint16_t number) {
    const QDate d = at.date();
    const QTime t = at.time();
    const int month = d.month();
    return {
        static_cast<std::uint8_t>((d.day() & 0x1F) | ((month & 1) << 5) | ((d.year() % 4) << 6)),
        static_cast<std::uint8_t>((t.hour() & 0x1F) | (((month >> 1) & 0x07) << 5)),
        static_cast<std::uint8_t>(t.minute()),
        static_cast<std::uint8_t>(t.second()),
        facility,
        static_cast<std::uint8_t>(number >> 8),
        static_cast<std::uint8_t>(number & 0xFF),
        static_cast<std::uint8_t>(code),
    };
}

ByteString Answer::bytes() const {
    ByteString out(1, static_cast<char>(kAck));
    if (hasReply)
        out += reply;
    return out;
}

Controller::Controller(std::uint16_t serial) : m_serial(serial), m_ring(kRingSize) {}

// Returns nullopt when the controller has to stay silent: on a frame of the wrong size or one
// meant for another controller.
std::optional<Answer> Controller::handle(const ByteString& frame, const QDateTime& pcNow) {
    if (frame.size() != static_cast<std::size_t>(kFrameSize))
        return std::nullopt;
    const std::uint8_t bus = At(frame, 1);
    const std::uint8_t group = At(frame, 2);
    const std::uint8_t function = At(frame, 3);

    if (bus == kBroadcastIndex) {
        // Only AssignAddress travels as a broadcast, and only the named controller answers.
        const std::uint16_t serial = static_cast<std::uint16_t>(At(frame, 5) << 8 | At(frame, 6));
        if (group != 0x00 || function != 0x00 || serial != m_serial)
            return std::nullopt;
        m_bus = At(frame, 7);
        return Answer{};
    }
    // Bus address 0 means none assigned, so a frame sent to address 0 must not match it. Until it
    // has an address, the controller answers only the broadcast above.
    if (m_bus == 0 || bus != m_bus)
        return std::nullopt;

    const int address = At(frame, 9) << 8 | At(frame, 10);
    // Addresses past 0xFFFF read as 0 instead of wrapping to the start of memory: four bytes from
    // 0xFFFE are two real ones and two zeros.
    const auto memoryFrom = [this](int from, int count) {
        std::vector<std::uint8_t> data;
        for (int a = from; a < from + count; ++a)
            data.push_back(a <= 0xFFFF ? readByte(static_cast<std::uint16_t>(a)) : 0);
        return data;
    };

    // Group and function form one key: group 4, function 2 is 0x0402.
    switch (group << 8 | function) {
    case 0x0401: // ReadSerial, ReadCards
        return reply(frame, memoryFrom(address, 4));
    case 0x0402: // SetConfLo, SetConfHi, SendCards
        for (int i = 0; i < 4 && address + i <= 0xFFFF; ++i)
            writeByte(static_cast<std::uint16_t>(address + i), At(frame, 5 + i));
        // Read back after the write, so the reply shows what memory now holds; a byte written
        // outside it was dropped and does not come back as sent.
        return reply(frame, memoryFrom(address, 4));
    case 0x0403: // ReadConf
        return reply(frame, memoryFrom(kSettingsAddress, 5));
    case 0x0203: // ReloadConf
        ++m_reloads;
        return reply(frame, {});
    case 0x0302: // SetClock: acknowledge only
        setClock(frame, pcNow);
        return Answer{};
    case 0x0501: // GetBufferPointers
        return reply(frame, {static_cast<std::uint8_t>(m_writeIndex >> 8),
                             static_cast<std::uint8_t>(m_writeIndex & 0xFF),
                             static_cast<std::uint8_t>(m_readIndex >> 8),
                             static_cast<std::uint8_t>(m_readIndex & 0xFF)});
    case 0x0502: { // GetLogEvents; the PC's BufIn in bytes 7 and 8 is not needed
        const int index = At(frame, 5) << 8 | At(frame, 6);
        // An index outside the ring gets an all-zero event and leaves the read index alone.
        if (index >= kRingSize)
            return reply(frame, std::vector<std::uint8_t>(8, 0));
        const EventRecord& e = m_ring[static_cast<std::size_t>(index)];
        // The read index follows the PC, so GetBufferPointers reports what it has read.
        m_readIndex = Advance(static_cast<std::uint16_t>(index));
        return reply(frame, std::vector<std::uint8_t>(e.begin(), e.end()));
    }
    default: // unknown commands are acknowledged and otherwise ignored
        return Answer{};
    }
}

Answer Controller::reply(const ByteString& frame, const std::vector<std::uint8_t>& data) const {
    ByteString r(static_cast<std::size_t>(kFrameSize), '\0');
    r[0] = static_cast<char>(kFrameStart);
    r[1] = static_cast<char>(m_bus);
    r[2] = frame[2];
    r[3] = frame[3];
    // Data takes bytes 5 to 12, eight at most; shorter data leaves the rest 0. The checksum in
    // byte 13 covers everything before it, so it has to be computed last.
    for (std::size_t i = 0; i < data.size() && 5 + i < 13; ++i)
        r[5 + i] = static_cast<char>(data[i]);
    r[13] = static_cast<char>(XorOf(std::string_view(r).substr(0, 13)));
    return Answer{true, r};
}

// Bytes 8 and 9 each hold two fields: 0xD7 is day 17 in its low six bits and year remainder 3 in
// the top two.
void Controller::setClock(const ByteString& frame, const QDateTime& pcNow) {
    ClockSetting c;
    c.second = FromBcd(At(frame, 5));
    c.minute = FromBcd(At(frame, 6));
    c.hour = FromBcd(At(frame, 7));
    c.day = FromBcd(At(frame, 8) & 0x3F);
    c.yearInCycle = At(frame, 8) >> 6;
    c.month = FromBcd(At(frame, 9) & 0x1F);
    c.weekday = At(frame, 9) >> 5;
    // The latest year not after the PC's whose remainder modulo 4 is the one sent.
    const int pcYear = pcNow.date().year();
    // With the PC in 2025 and remainder 3, (2025 - 3) % 4 = 2, so the year is 2023.
    c.year = pcYear - ((pcYear - c.yearInCycle) % 4 + 4) % 4;
    // The fields are kept even if they form no valid date, so that a dump can show what was sent.
    m_clockSet = c;
    m_clockBase = QDateTime(QDate(c.year, c.month, c.day), QTime(c.hour, c.minute, c.second));
    m_setAt = pcNow;
}

QDateTime Controller::clockNow(const QDateTime& pcNow) const {
    // A clock set to a date that does not exist keeps the PC's time.
    if (!m_clockSet || !m_clockBase.isValid())
        return pcNow;
    // The clock runs on from the time it was set to, at the PC's pace: set to 10:00 when the PC
    // had 10:05, it reads 10:01 at 10:06.
    return m_clockBase.addMSecs(m_setAt.msecsTo(pcNow));
}

// The serial is not stored in memory but answered from m_serial at its two addresses, high byte
// first; writeByte ignores addresses outside memory.
std::uint8_t Controller::readByte(std::uint16_t address) const {
    if (address < m_memory.size())
        return m_memory[address];
    if (address == kSerialAddress)
        return static_cast<std::uint8_t>(m_serial >> 8);
    if (address == kSerialAddress + 1)
        return static_cast<std::uint8_t>(m_serial & 0xFF);
    return 0;
}

void Controller::writeByte(std::uint16_t address, std::uint8_t value) {
    if (address < m_memory.size())
        m_memory[address] = value;
}

// Four bytes per position, highest first: position 1 with 0x0C303901 is 0C 30 39 01 at addresses 4
// to 7.
std::uint32_t Controller::card(int position) const {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v = v << 8 | readByte(static_cast<std::uint16_t>(position * 4 + i));
    return v;
}

void Controller::setCard(int position, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        writeByte(static_cast<std::uint16_t>(position * 4 + i),
                  static_cast<std::uint8_t>(value >> (24 - 8 * i)));
}

std::array<std::uint8_t, 5> Controller::settings() const {
    std::array<std::uint8_t, 5> s{};
    for (int i = 0; i < 5; ++i)
        s[static_cast<std::size_t>(i)] = readByte(static_cast<std::uint16_t>(kSettingsAddress + i));
    return s;
}

void Controller::setSettings(const std::array<std::uint8_t, 5>& s) {
    for (int i = 0; i < 5; ++i)
        writeByte(static_cast<std::uint16_t>(kSettingsAddress + i), s[static_cast<std::size_t>(i)]);
}

// The remainder keeps both indexes inside the ring, which appendEvent relies on when it indexes
// without a check. Stored events stay as they are.
void Controller::setRing(std::uint16_t writeIndex, std::uint16_t readIndex) {
    m_writeIndex = static_cast<std::uint16_t>(writeIndex % kRingSize);
    m_readIndex = static_cast<std::uint16_t>(readIndex % kRingSize);
}

// The write index names the next free slot, and equal indexes mean empty, so the ring holds at
// most kRingSize - 1 unread events.
void Controller::appendEvent(const EventRecord& e) {
    m_ring[m_writeIndex] = e;
    m_writeIndex = Advance(m_writeIndex);
    // A full ring drops its oldest unread entry.
    if (m_writeIndex == m_readIndex) {
        m_readIndex = Advance(m_readIndex);
        ++m_lost;
    }
}
