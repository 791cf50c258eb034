#pragma once

#include "data/ByteString.h"

#include <cstddef>
#include <cstdint>
#include <optional>

// What the frame link needs of a serial port: write bytes, read within the input timeout.
// The real port, the scripted fakes of the tests and nothing else implement it.
class ISerialLine {
public:
    virtual ~ISerialLine() = default;
    virtual bool isOpen() const = 0;
    // True when every byte went; gives up after the output timeout without progress.
    virtual bool write(const ByteString& bytes) = 0;
    // One byte, or nullopt when none came within the input timeout (at once when closed).
    virtual std::optional<std::uint8_t> readByte() = 0;
    // One read attempt for up to n bytes: the first as readByte takes it, then those that
    // follow it without a pause, at most n in all. Empty when none came. A line may hand
    // back fewer than have come; the caller's next attempt takes the rest.
    virtual ByteString readUpTo(std::size_t n) {
        const auto b = n > 0 ? readByte() : std::nullopt;
        return b ? ByteString(1, static_cast<char>(*b)) : ByteString();
    }
    // The bytes that have come and are not read yet, without waiting for any.
    virtual ByteString takeWaiting() { return {}; }
};
