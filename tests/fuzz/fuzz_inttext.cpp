// Integer text: whatever reads, reads again the same from its decimal and hexadecimal forms.
#include "FuzzCheck.h"
#include "data/IntText.h"

#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto value = ReadIntText(AsText(data, size));
    if (!value)
        return 0;
    FUZZ_CHECK(ReadIntText(std::to_string(*value)) == value);
    char hex[16];
    std::snprintf(hex, sizeof hex, "$%X", static_cast<unsigned>(*value));
    FUZZ_CHECK(ReadIntText(hex) == value);
    return 0;
}
