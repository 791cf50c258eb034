#pragma once

#include "link/SerialLine.h"

// A port that several engines use in turn; the port itself belongs to someone else and
// outlives every user.
class TSharedLine final : public ISerialLine {
public:
    explicit TSharedLine(ISerialLine& line) : m_line(line) {}
    bool isOpen() const override { return m_line.isOpen(); }
    bool write(const ByteString& bytes) override { return m_line.write(bytes); }
    std::optional<std::uint8_t> readByte() override { return m_line.readByte(); }
    ByteString readUpTo(std::size_t n) override { return m_line.readUpTo(n); }
    ByteString takeWaiting() override { return m_line.takeWaiting(); }

private:
    ISerialLine& m_line;
};
