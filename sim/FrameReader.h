#pragma once

#include "data/ByteString.h"

#include <string_view>
#include <vector>

// Cuts the byte stream from the PC into 14-byte frames. Bytes before a 0x55 are skipped; a
// window with a wrong checksum is dropped one byte at a time, so that the reader finds the
// next 0x55 even inside the bad window.
class FrameReader {
public:
    // The frames with a good checksum that the bytes complete.
    std::vector<ByteString> feed(std::string_view bytes);

    int badFrames() const { return m_bad; }

private:
    ByteString m_buffer;
    int m_bad = 0;
};
