#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Finds an ASCII text in any case in a buffer of bytes. Two bytes of the text, the rarest in a
// log line, are compared at 16 places at once; only where both fit is the whole text compared.
class TCaselessFind {
public:
    explicit TCaselessFind(std::string_view text);

    std::size_t size() const { return m_folded.size(); }
    // Where the text first starts at or after `from`; npos when nowhere.
    std::size_t In(std::string_view hay, std::size_t from = 0) const;

private:
    bool At(const char* p) const;

    std::string m_folded; // lower case
    std::size_t m_a = 0, m_b = 0;
};
