#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A length byte followed by up to N 8-bit characters (Windows-1252). Longer texts are cut
// to their first N characters; the bytes after the last character are written as 0.
template <std::size_t N> struct ShortString {
    std::uint8_t len;
    char chars[N];

    std::string str() const { return std::string(chars, std::min<std::size_t>(len, N)); }
    void set(std::string_view text) {
        const std::size_t n = std::min(text.size(), N);
        std::fill(std::begin(chars), std::end(chars), '\0');
        std::copy_n(text.data(), n, chars);
        len = static_cast<std::uint8_t>(n);
    }
};
static_assert(sizeof(ShortString<30>) == 31);
static_assert(sizeof(ShortString<50>) == 51);
