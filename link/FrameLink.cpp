#include "link/FrameLink.h"

#include "data/IntText.h"

#include <cstdio>

namespace {

std::string_view TrimControls(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32)
        s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32)
        s.remove_suffix(1);
    return s;
}

} // namespace

std::string HexByteText(unsigned v) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02X", v & 0xFFu);
    return buf;
}

ByteString HexToBytes(std::string_view text) {
    ByteString out;
    while (text.size() > 1) {
        const std::size_t space = text.find(' ');
        // A last token without its space is taken whole, so the loop always ends.
        const std::size_t end = space == std::string_view::npos ? text.size() : space;
        const std::string_view token = TrimControls(text.substr(0, end));
        text.remove_prefix(space == std::string_view::npos ? text.size() : space + 1);
        if (token.empty())
            continue;
        unsigned value = 0;
        bool ok = true;
        for (char c : token) {
            const int d = HexDigitValue(c);
            if (d < 0) {
                ok = false;
                break;
            }
            value = (value << 4) | static_cast<unsigned>(d);
        }
        if (ok) // a token that is not hexadecimal adds nothing
            out.push_back(static_cast<char>(value & 0xFFu));
    }
    return out;
}

std::string BytesToHex(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 3);
    for (char b : bytes) {
        out += HexByteText(static_cast<unsigned char>(b));
        out += ' ';
    }
    return out;
}

std::uint8_t XorOf(std::string_view bytes) {
    std::uint8_t x = 0;
    for (char b : bytes)
        x ^= static_cast<std::uint8_t>(b);
    return x;
}

ByteString BuildFrame(const ByteString& command, std::uint8_t busIndex) {
    ByteString frame;
    frame.reserve(kFrameSize);
    frame.push_back(static_cast<char>(kFrameStart));
    frame.push_back(static_cast<char>(busIndex));
    if (!command.empty())
        frame.append(command, 1); // byte 0 is a placeholder that never travels
    frame.push_back(static_cast<char>(XorOf(frame)));
    return frame;
}

bool SendFrame(ISerialLine& port, std::uint8_t busIndex, const ByteString& command,
               const DiagSink& diag) {
    const ByteString frame = BuildFrame(command, busIndex);
    port.write(frame); // a failed write shows as a missing acknowledge
    for (int attempt = 0; attempt < kAckAttempts; ++attempt) {
        const auto byte = port.readByte();
        if (byte && *byte == kAck)
            return true;
    }
    if (diag)
        diag("Err:" + BytesToHex(frame));
    return false;
}

bool Transact(ISerialLine& port, std::uint8_t busIndex, ByteString& io, const DiagSink& diag) {
    if (!SendFrame(port, busIndex, io, diag)) {
        io.clear();
        return false;
    }
    ByteString reply;
    int idle = kReplyIdleAttempts;
    while (idle > 0 && reply.size() < kFrameSize) {
        // One attempt may bring several bytes that came without a pause; any byte resets the
        // idle count, so only attempts that bring nothing end the reply.
        const ByteString got = port.readUpTo(kFrameSize - reply.size());
        if (!got.empty()) {
            reply += got;
            idle = kReplyIdleAttempts;
        }
        --idle;
    }
    // Length and checksum only: controllers need not echo the frame's first bytes, and an event
    // reply of another group is still logged.
    const bool good =
        reply.size() == kFrameSize && XorOf(std::string_view(reply).substr(0, kFrameSize - 1)) ==
                                          static_cast<std::uint8_t>(reply[kFrameSize - 1]);
    if (!good && diag)
        diag("Rcv Err:" + BytesToHex(reply));
    io = reply;
    return good;
}

ByteString AssignAddressCommand(std::uint16_t serial, std::uint8_t busIndex) {
    return HexToBytes("FF 00 00 00 " + HexByteText(serial >> 8) + " " + HexByteText(serial) + " " +
                      HexByteText(busIndex) + " 00 00 00 00 00 ");
}

ByteString ReadSerialCommand() {
    return HexToBytes("01 04 01 00 00 00 00 00 08 08 00 00 ");
}
