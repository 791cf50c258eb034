/*
 * Picks an event from one percentile roll: below 55 a swipe of a held card, 55 to 74 an unknown
 * card, the rest a door event. HoldsCard keeps the unknown draws clear of the cards in the table.
 */
#include "sim/EventGen.h"

namespace {

bool Valid(std::uint32_t card) {
    return (card & 1u) != 0;
}

} // namespace

bool HoldsCard(const Controller& c, std::uint8_t facility, std::uint16_t number) {
    // Facility 0x12 and number 0x3456 give 0x12345600; the card's low byte, which holds the valid
    // bit, is masked off before comparing.
    const std::uint32_t key = std::uint32_t{facility} << 24 | std::uint32_t{number} << 8;
    for (int p = 0; p < kCardPositions; ++p) {
        const std::uint32_t card = c.card(p);
        if (Valid(card) && (card & 0xFFFFFF00u) == key)
            return true;
    }
    return false;
}

GeneratedEvent EventGen::next(const Controller& c) {
    const std::uint32_t roll = m_rng.below(100);
    if (roll < 55) {
        // A swipe of a held card: the first valid position from a random start.
        const auto start = static_cast<int>(m_rng.below(kCardPositions));
        for (int i = 0; i < kCardPositions; ++i) {
            const std::uint32_t card = c.card((start + i) % kCardPositions);
            if (Valid(card))
                return {m_rng.below(2) ? 'Q' : 'P', static_cast<std::uint8_t>(card >> 24),
                        static_cast<std::uint16_t>(card >> 8)};
        }
    }
    if (roll < 75) { // also a held-card roll on a controller without cards
        // Redraws until the pair is unknown; at most 512 of the 16,777,216 pairs are held, so a
        // repeat is rare.
        for (;;) {
            const auto facility = static_cast<std::uint8_t>(m_rng.below(256));
            const auto number = static_cast<std::uint16_t>(m_rng.below(65536));
            if (!HoldsCard(c, facility, number))
                return {m_rng.below(2) ? 'S' : 'R', facility, number};
        }
    }
    static constexpr char kDoor[] = {'a', 'b', 'c', 'd', 'e'};
    return {kDoor[m_rng.below(5)]};
}
