#pragma once

#include "sim/Controller.h"
#include "sim/Rng.h"

#include <cstdint>

struct GeneratedEvent {
    char code;
    std::uint8_t facility = 0;
    std::uint16_t number = 0;
};

// Makes plausible door traffic: swipes of cards the controller holds ("P", "Q"), of unknown
// cards ("R", "S") and door events without a card ("a" to "e").
class EventGen {
public:
    explicit EventGen(std::uint64_t seed) : m_rng(seed) {}

    GeneratedEvent next(const Controller& c);

private:
    Rng m_rng;
};

// Whether a valid card position of c holds that facility and number.
bool HoldsCard(const Controller& c, std::uint8_t facility, std::uint16_t number);
