#include "events/CaselessFind.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool IsLetter(char c) {
    return c >= 'a' && c <= 'z';
}

// How often a byte turns up in a log line, roughly: stamps, card texts and event texts.
int Commonness(char c) {
    if ((c >= '0' && c <= '9') || c == ' ')
        return 4;
    if (std::string_view("eatoinsrcldu").find(c) != std::string_view::npos)
        return 3;
    if (std::string_view(":/,-.#").find(c) != std::string_view::npos)
        return 2;
    return IsLetter(c) ? 1 : 0;
}

} // namespace

TCaselessFind::TCaselessFind(std::string_view text) {
    for (char c : text)
        m_folded += Lower(c);
    for (std::size_t i = 1; i < m_folded.size(); ++i)
        if (Commonness(m_folded[i]) < Commonness(m_folded[m_a]))
            m_a = i;
    m_b = m_a == 0 ? m_folded.size() - 1 : 0;
    for (std::size_t i = 0; i < m_folded.size(); ++i)
        if (i != m_a && Commonness(m_folded[i]) <= Commonness(m_folded[m_b]))
            m_b = i;
    if (m_folded.empty())
        m_b = 0;
}

bool TCaselessFind::At(const char* p) const {
    for (std::size_t i = 0; i < m_folded.size(); ++i)
        if (Lower(p[i]) != m_folded[i])
            return false;
    return true;
}

std::size_t TCaselessFind::In(std::string_view hay, std::size_t from) const {
    const std::size_t n = m_folded.size();
    if (n == 0)
        return from <= hay.size() ? from : std::string_view::npos;
    if (hay.size() < n)
        return std::string_view::npos;
    const std::size_t last = hay.size() - n; // the last place the text may start
    const char* p = hay.data();
    std::size_t i = from;
#if defined(__SSE2__)
    // A letter is compared with bit 5 set on both sides: that makes upper case lower and
    // changes no other byte into a letter.
    auto caseBit = [](char c) { return _mm_set1_epi8(IsLetter(c) ? 0x20 : 0); };
    const __m128i a = _mm_set1_epi8(m_folded[m_a]), aCase = caseBit(m_folded[m_a]);
    const __m128i b = _mm_set1_epi8(m_folded[m_b]), bCase = caseBit(m_folded[m_b]);
    for (; i + 16 <= last + 1; i += 16) {
        const __m128i x =
            _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + m_a)), aCase);
        const __m128i y =
            _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + m_b)), bCase);
        unsigned bits = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(x, a), _mm_cmpeq_epi8(y, b))));
        while (bits != 0) {
            const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(bits));
            if (At(p + at))
                return at;
            bits &= bits - 1;
        }
    }
#endif
    for (; i <= last; ++i)
        if (Lower(p[i + m_a]) == m_folded[m_a] && At(p + i))
            return i;
    return std::string_view::npos;
}
