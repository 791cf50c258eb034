/*
 * Builds bytes for scripted lines; replies are zero-padded or cut to 13 bytes, and a wrong
 * checksum has every bit flipped.
 */
#include "support/FakeLine.h"

#include "link/FrameLink.h"

#include <string>

ByteString Bytes(const char* hex) {
    return HexToBytes(std::string(hex) + " ");
}

ByteString Reply(ByteString first13, bool goodChecksum) {
    first13.resize(13, '\0');
    const auto x = XorOf(first13);
    first13.push_back(static_cast<char>(goodChecksum ? x : x ^ 0xFF));
    return first13;
}
