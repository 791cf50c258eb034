#pragma once

#include "link/SerialLine.h"

#include <deque>
#include <functional>
#include <optional>
#include <vector>

// A scripted serial line. Each read takes the next scripted result (a byte, or nothing for an
// attempt that timed out); an empty script reads as silence. A responder, when set, may add
// to the script whenever a frame is written, as a controller would answer it.
class FakeLine : public ISerialLine {
public:
    bool open = true;
    std::vector<ByteString> writes;
    std::deque<std::optional<std::uint8_t>> script;
    int reads = 0;
    std::function<void(FakeLine&, const ByteString&)> responder;

    bool isOpen() const override { return open; }
    bool write(const ByteString& bytes) override {
        if (!open)
            return false;
        writes.push_back(bytes);
        if (responder)
            responder(*this, bytes);
        return true;
    }
    std::optional<std::uint8_t> readByte() override {
        if (!open)
            return std::nullopt;
        ++reads;
        if (script.empty())
            return std::nullopt;
        auto b = script.front();
        script.pop_front();
        return b;
    }

    void push(const ByteString& bytes) {
        for (char c : bytes)
            script.push_back(static_cast<std::uint8_t>(c));
    }
    void pushSilence(int attempts) {
        for (int i = 0; i < attempts; ++i)
            script.push_back(std::nullopt);
    }
};

// Bytes from a hex text such as "55 01 04".
ByteString Bytes(const char* hex);
// A reply of 14 bytes: the given first 13 bytes and their XOR (or a wrong one).
ByteString Reply(ByteString first13, bool goodChecksum = true);
