// Hex text to bytes and back.
#include "FuzzCheck.h"
#include "link/FrameLink.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = AsText(data, size);
    // Any bytes survive the trip through their hex text.
    FUZZ_CHECK(HexToBytes(BytesToHex(text)) == text);
    // Any text reads as bytes whose own hex text reads the same.
    const ByteString bytes = HexToBytes(text);
    FUZZ_CHECK(bytes.size() <= (text.size() + 1) / 2);
    FUZZ_CHECK(HexToBytes(BytesToHex(bytes)) == bytes);
    return 0;
}
