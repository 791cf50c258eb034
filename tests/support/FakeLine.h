#pragma once

#include "link/SerialLine.h"

#include <deque>
#include <functional>
#include <optional>
#include <vector>

// A scripted serial line. Each read takes the next scripted result (a byte, or nothing for an
// attempt that timed out); an empty script reads as silence. Bytes scripted one after another
// came without a pause. A responder, when set, may add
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

    // One attempt, counted in reads: the first byte as readByte takes it, then the scripted
    // bytes up to the next silence, which came without a pause.
    ByteString readUpTo(std::size_t n) override {
        ByteString out;
        const auto first = n > 0 ? readByte() : std::nullopt;
        if (!first)
            return out;
        out.push_back(static_cast<char>(*first));
        while (out.size() < n && !script.empty() && script.front()) {
            out.push_back(static_cast<char>(*script.front()));
            script.pop_front();
        }
        return out;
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
