// The reply collection of Transact over a scripted line: each input byte is a byte on the
// line, except that 0xFE followed by n is n read attempts that time out.
#include "FuzzCheck.h"
#include "link/Commands.h"
#include "link/FrameLink.h"

#include <deque>

namespace {

class ScriptedLine final : public ISerialLine {
public:
    std::deque<std::optional<std::uint8_t>> script;
    std::vector<ByteString> writes;

    bool isOpen() const override { return true; }
    bool write(const ByteString& bytes) override {
        writes.push_back(bytes);
        return true;
    }
    std::optional<std::uint8_t> readByte() override {
        if (script.empty())
            return std::nullopt;
        const auto b = script.front();
        script.pop_front();
        return b;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    ScriptedLine line;
    for (std::size_t i = 1; i < size; ++i) {
        if (data[i] == 0xFE && i + 1 < size) {
            for (int n = data[++i] % 8; n > 0; --n)
                line.script.push_back(std::nullopt);
        } else {
            line.script.push_back(data[i]);
        }
    }
    const std::uint8_t busIndex = data[0];
    ByteString io = GetBufferPointersCommand();
    int diagnostics = 0;
    const bool good = Transact(line, busIndex, io, [&](const std::string&) { ++diagnostics; });

    FUZZ_CHECK(line.writes.size() == 1);
    const ByteString& frame = line.writes[0];
    FUZZ_CHECK(frame.size() == static_cast<std::size_t>(kFrameSize));
    FUZZ_CHECK(static_cast<std::uint8_t>(frame[0]) == kFrameStart);
    FUZZ_CHECK(static_cast<std::uint8_t>(frame[1]) == busIndex);
    FUZZ_CHECK(XorOf(frame) == 0);
    FUZZ_CHECK(io.size() <= static_cast<std::size_t>(kFrameSize));
    if (good) {
        FUZZ_CHECK(io.size() == static_cast<std::size_t>(kFrameSize));
        FUZZ_CHECK(XorOf(io) == 0);
        FUZZ_CHECK(diagnostics == 0);
    } else {
        FUZZ_CHECK(diagnostics == 1);
    }
    return 0;
}
