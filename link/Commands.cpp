#include "link/Commands.h"

#include "link/FrameLink.h"

#include <QString>

#include <string>

namespace {

// A variable byte as one hex token.
std::string Tok(unsigned v) {
    return HexByteText(v) + " ";
}

// A 16-bit value as two tokens, high byte first, as the controller expects it.
std::string Tok16(unsigned v) {
    return Tok(v >> 8) + Tok(v);
}

std::uint8_t At(const ByteString& reply, std::size_t i) {
    return i < reply.size() ? static_cast<std::uint8_t>(reply[i]) : 0;
}

// Two decimal digits read as hexadecimal: the BCD form of the number.
unsigned DigitsAsHex(const QString& digits) {
    return digits.toUInt(nullptr, 16);
}

} // namespace

ByteString ReadConfCommand() {
    return HexToBytes("01 04 03 00 00 00 00 00 08 00 00 00 ");
}

ByteString SetConfLoCommand(std::uint8_t dut, std::uint8_t dot, std::uint8_t at, std::uint8_t ics) {
    return HexToBytes("01 04 02 00 " + Tok(dut) + Tok(dot) + Tok(at) + Tok(ics) + "08 00 00 00 ");
}

ByteString SetConfHiCommand(std::uint8_t options) {
    return HexToBytes("01 04 02 00 " + Tok(options) + "00 00 00 08 04 00 00 ");
}

ByteString ReadCardsCommand(int position) {
    return HexToBytes("01 04 01 00 00 00 00 00 " + Tok16(static_cast<unsigned>(position) * 4u) +
                      "00 00 ");
}

ByteString SendCardsCommand(int position, std::uint32_t card) {
    return HexToBytes("01 04 02 00 " + Tok(card >> 24) + Tok(card >> 16) + Tok(card >> 8) +
                      Tok(card) + Tok16(static_cast<unsigned>(position) * 4u) + "00 00 ");
}

ByteString ReloadConfCommand() {
    return HexToBytes("01 02 03 00 00 00 00 00 00 00 00 00 ");
}

ByteString GetLogEventsCommand(std::uint16_t entry, std::uint16_t bufIn) {
    return HexToBytes("01 05 02 00 " + Tok16(entry) + Tok16(bufIn) + "00 00 00 00 ");
}

ByteString GetBufferPointersCommand() {
    return HexToBytes("01 05 01 00 00 00 00 00 00 00 00 00 ");
}

ByteString BuildClockCommand(const QDateTime& t) {
    // The decimal digit pairs become hex tokens, which makes them BCD.
    std::string text = "01 03 02 00 " + t.toString(QStringLiteral("ss mm HH")).toStdString() + " ";

    const unsigned day = DigitsAsHex(t.toString(QStringLiteral("dd")));
    const int year = t.toString(QStringLiteral("yyyy")).toInt();
    const auto cycle = static_cast<unsigned>(((year % 4) + 4) % 4);
    text += Tok((day & 0x3Fu) | (cycle << 6));

    const unsigned month = DigitsAsHex(t.toString(QStringLiteral("MM")));
    const auto weekday = static_cast<unsigned>(t.date().dayOfWeek() % 7); // 0 = Sunday
    text += Tok((month & 0x1Fu) | (weekday << 5)) + "00 00 00 ";

    return HexToBytes(text);
}

DoorSettings ReadDoorSettings(const ByteString& reply) {
    return {At(reply, 5), At(reply, 6), At(reply, 7), At(reply, 8), At(reply, 9)};
}

std::uint32_t ReadCardValue(const ByteString& reply) {
    return std::uint32_t{At(reply, 5)} << 24 | std::uint32_t{At(reply, 6)} << 16 |
           std::uint32_t{At(reply, 7)} << 8 | std::uint32_t{At(reply, 8)};
}

BufferPointers ReadBufferPointers(const ByteString& reply) {
    return {static_cast<std::uint16_t>(At(reply, 5) << 8 | At(reply, 6)),
            static_cast<std::uint16_t>(At(reply, 7) << 8 | At(reply, 8))};
}
