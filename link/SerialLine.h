#pragma once

#include "data/ByteString.h"

#include <cstdint>
#include <optional>

// What the frame link needs of a serial port: write bytes, read one byte within the input
// timeout. The real port, the scripted fakes of the tests and nothing else implement it.
class ISerialLine {
public:
    virtual ~ISerialLine() = default;
    virtual bool isOpen() const = 0;
    // True when every byte went; gives up after the output timeout without progress.
    virtual bool write(const ByteString& bytes) = 0;
    // One byte, or nullopt when none came within the input timeout (at once when closed).
    virtual std::optional<std::uint8_t> readByte() = 0;
};
