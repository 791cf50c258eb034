#include "events/HistoryMatch.h"

#include <algorithm>
#include <cstring>

namespace {

std::uint32_t Offset(std::string_view part, std::string_view line) {
    return part.empty() ? 0 : static_cast<std::uint32_t>(part.data() - line.data());
}

std::string_view WithoutCr(std::string_view line) {
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    return line;
}

// The start of the line that holds `at`.
std::size_t LineStart(std::string_view block, std::size_t at) {
    const void* nl = at == 0 ? nullptr : ::memrchr(block.data(), '\n', at);
    return nl == nullptr
               ? 0
               : static_cast<std::size_t>(static_cast<const char*>(nl) - block.data()) + 1;
}

// The stamp in force at `end` (a line start): that of the nearest stamped line before it and
// after `known`, else `last`, the stamp in force at `known`.
std::int64_t StampBefore(std::string_view block, std::size_t known, std::size_t end,
                         std::int64_t last) {
    while (end > known) {
        const std::size_t lineEnd = block[end - 1] == '\n' ? end - 1 : end;
        const std::size_t start = std::max(LineStart(block, lineEnd), known);
        if (const auto when = LogLineStamp(WithoutCr(block.substr(start, lineEnd - start))))
            return *when;
        end = start;
    }
    return last;
}

} // namespace

THistoryMatch::Needle::Needle(const QString& text) : m_text(text) {
    bool ascii = true;
    for (QChar c : text)
        ascii = ascii && c.unicode() < 0x80;
    if (ascii)
        m_ascii.emplace(text.toStdString());
}

bool THistoryMatch::Needle::in(std::string_view hay) const {
    for (char c : hay)
        if (static_cast<unsigned char>(c) >= 0x80)
            return LogLineText(hay).contains(m_text, Qt::CaseInsensitive);
    return m_ascii && m_ascii->In(hay) != std::string_view::npos;
}

std::string THistoryMatch::Needle::asciiRun() const {
    std::string best, run;
    for (QChar c : m_text + QChar(0x80)) {
        if (c.unicode() < 0x80) {
            run += static_cast<char>(c.unicode());
        } else {
            if (run.size() > best.size())
                best = run;
            run.clear();
        }
    }
    return best;
}

THistoryMatch::THistoryMatch(const HistoryQuery& query)
    : m_query(query), m_holder(query.holder), m_text(query.text) {
    // The card text is the rarest; else the longer of the other two.
    std::string first = query.card;
    if (first.empty()) {
        first = m_holder.asciiRun();
        if (m_text.asciiRun().size() > first.size())
            first = m_text.asciiRun();
    }
    if (!first.empty())
        m_first.emplace(first);
}

void THistoryMatch::Block(std::string_view block, std::uint16_t serial, std::int64_t& last,
                          std::vector<HistoryRow>& out) const {
    if (!m_first) {
        for (std::size_t start = 0; start < block.size();) {
            std::size_t end = block.find('\n', start);
            end = end == std::string_view::npos ? block.size() : end;
            Line(block.substr(start, end - start), serial, last, out);
            start = end + 1;
        }
        return;
    }
    std::size_t known = 0; // `last` is the stamp in force here
    for (std::size_t at = 0; (at = m_first->In(block, at)) != std::string_view::npos;) {
        const std::size_t start = LineStart(block, at);
        std::size_t end = block.find('\n', at);
        end = end == std::string_view::npos ? block.size() : end;
        last = StampBefore(block, known, start, last);
        Line(block.substr(start, end - start), serial, last, out);
        known = at = std::min(end + 1, block.size());
    }
    last = StampBefore(block, known, block.size(), last);
}

void THistoryMatch::Line(std::string_view bytes, std::uint16_t serial, std::int64_t& last,
                         std::vector<HistoryRow>& out) const {
    bytes = WithoutCr(bytes);
    if (bytes.empty())
        return;
    // Most lines of a card search lack the card text: only their stamp is read.
    if (!m_query.card.empty() && bytes.find(m_query.card) == std::string_view::npos) {
        if (const auto when = LogLineStamp(bytes))
            last = *when;
        return;
    }
    const LogLine p = ParseLogLine(bytes);
    if (p.timed)
        last = p.when;
    if (last < m_query.from || last > m_query.to)
        return;
    if (m_query.kind && *m_query.kind != p.kind)
        return;
    if (!m_query.card.empty() && p.card != m_query.card)
        return;
    if (m_holder.any() && !m_holder.in(p.holder))
        return;
    if (m_text.any() && !m_text.in(bytes))
        return;
    HistoryRow& row = out.emplace_back();
    row.when = last;
    row.timed = p.timed;
    row.serial = serial;
    row.kind = p.kind;
    row.cardAt = Offset(p.card, bytes);
    row.cardSize = static_cast<std::uint32_t>(p.card.size());
    row.holderAt = Offset(p.holder, bytes);
    row.holderSize = static_cast<std::uint32_t>(p.holder.size());
    row.line.assign(bytes);
}
