#pragma once

#include "events/CaselessFind.h"
#include "events/HistoryQuery.h"
#include "events/HistoryScan.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Picks the lines of a query out of blocks of log lines. When the query names a card, a holder
// or a text, the block is first searched for it as a whole and only the lines around a find
// are read; the stamp a line without its own takes is looked up backwards from it.
class THistoryMatch {
public:
    explicit THistoryMatch(const HistoryQuery& query);

    // `block` holds whole lines of one file; `last` is the stamp in force before it and after
    // it. Matches are appended to `out` in file order.
    void Block(std::string_view block, std::uint16_t serial, std::int64_t& last,
               std::vector<HistoryRow>& out) const;

    // A text to look for in any case. Lines of plain ASCII, nearly all of them, are searched as
    // bytes; others as the text they show (Windows-1252, or UTF-8 from another editor).
    class Needle {
    public:
        explicit Needle(const QString& text);
        bool any() const { return !m_text.isEmpty(); }
        bool in(std::string_view hay) const;
        // The longest run of ASCII characters in the text: every line that holds the text
        // holds that run.
        std::string asciiRun() const;

    private:
        QString m_text;
        std::optional<TCaselessFind> m_ascii; // the whole text, when it is ASCII
    };

private:
    void Line(std::string_view bytes, std::uint16_t serial, std::int64_t& last,
              std::vector<HistoryRow>& out) const;

    HistoryQuery m_query;
    Needle m_holder, m_text;
    std::optional<TCaselessFind> m_first; // searched for over the whole block
};
