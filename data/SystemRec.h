/*
 * Lays out one controller's record as a fixed block of bytes: its name and state, the 512 user
 * slots inline, then settings and texts. Packing to one byte removes all padding, so field order
 * and sizes alone set the offsets, and the static_asserts stop the build when one moves. A user
 * has no number of its own: the index in Users is the position, which the CSV and dialog code rely
 * on. The two functions at the end tell whether any slot still waits to be read or sent.
 */
#pragma once

#include "data/ShortString.h"

#include <bit>
#include <cstddef>
#include <cstdint>

// A system file is exactly the bytes of one TSystemRec, little-endian, no header.
static_assert(std::endian::native == std::endian::little,
              "system files are the record's bytes in little-endian order");

inline constexpr int kUserCount = 512;
// One more than the highest value of BufIn and BufOut, 3583.
inline constexpr int kEventRingSize = 3584;
// Failed exchanges in a row after which a controller counts as not found (discovery) or lost
// (a task); a controller whose serial was typed anew starts at it.
inline constexpr std::uint8_t kMaxRetries = 8;

#pragma pack(push, 1)

// A slot is 4 bytes of card, four texts of 31 bytes each, two flags and two spare bytes: 4 + 124 +
// 2 + 2 = 132.
struct TUserRec {
    // Facility 5 with number 1234 (0x04D2) and the valid bit gives 0x0504D201.
    std::uint32_t Card; // facility << 24 | number << 8 | flags; bit 0 = valid card
    ShortString<30> Name;
    ShortString<30> Udf1;
    ShortString<30> Udf2;
    ShortString<30> Udf3;
    std::uint8_t SendPending;
    std::uint8_t ReadPending;
    std::uint8_t Reserved[2];
};

struct TSystemRec {
    ShortString<30> Name;
    std::uint8_t Online;
    std::uint8_t Retries;
    // 31 + 1 + 1 + 3 puts Users at 36; as a slot is 132 bytes, each Card stays at a multiple of 4
    // from the record's start.
    std::uint8_t Reserved1[3];
    TUserRec Users[kUserCount];
    // Follows the slots at 36 + 512 * 132 = 67620, so a change to kUserCount or TUserRec shifts
    // everything from here on.
    std::uint8_t SetConfLoPending;
    std::uint8_t SetConfHiPending;
    std::uint8_t ReadConfPending;
    std::uint8_t ReloadConfPending;
    std::uint8_t SetClockPending;
    std::uint8_t Reserved2;
    std::uint16_t BufIn;  // controller's write index, 0..3583
    std::uint16_t BufOut; // next entry the PC fetches, 0..3583
    std::uint8_t DUT;
    std::uint8_t DOT;
    std::uint8_t AT;
    std::uint8_t ICS;
    std::uint8_t Options;
    std::uint8_t Reserved3;
    std::uint16_t Serial;
    ShortString<50> InArea;
    ShortString<50> OutArea;
    ShortString<30> CreatedName;
    ShortString<30> Description;
    ShortString<30> SerialText;
    ShortString<30> UdfCaption1;
    ShortString<30> UdfCaption2;
    ShortString<30> UdfCaption3;
    std::uint8_t Reserved4[2];
};

#pragma pack(pop)

static_assert(sizeof(TUserRec) == 132);
static_assert(offsetof(TUserRec, Card) == 0);
static_assert(offsetof(TUserRec, Name) == 4);
static_assert(offsetof(TUserRec, Udf1) == 35);
static_assert(offsetof(TUserRec, Udf2) == 66);
static_assert(offsetof(TUserRec, Udf3) == 97);
static_assert(offsetof(TUserRec, SendPending) == 128);
static_assert(offsetof(TUserRec, ReadPending) == 129);
static_assert(offsetof(TUserRec, Reserved) == 130);

// A field added later has to take its place from reserved bytes, or existing system files no
// longer match.
static_assert(sizeof(TSystemRec) == 67928);
static_assert(offsetof(TSystemRec, Name) == 0);
static_assert(offsetof(TSystemRec, Online) == 31);
static_assert(offsetof(TSystemRec, Retries) == 32);
static_assert(offsetof(TSystemRec, Reserved1) == 33);
static_assert(offsetof(TSystemRec, Users) == 36);
static_assert(offsetof(TSystemRec, SetConfLoPending) == 67620);
static_assert(offsetof(TSystemRec, SetConfHiPending) == 67621);
static_assert(offsetof(TSystemRec, ReadConfPending) == 67622);
static_assert(offsetof(TSystemRec, ReloadConfPending) == 67623);
static_assert(offsetof(TSystemRec, SetClockPending) == 67624);
static_assert(offsetof(TSystemRec, Reserved2) == 67625);
static_assert(offsetof(TSystemRec, BufIn) == 67626);
static_assert(offsetof(TSystemRec, BufOut) == 67628);
static_assert(offsetof(TSystemRec, DUT) == 67630);
static_assert(offsetof(TSystemRec, DOT) == 67631);
static_assert(offsetof(TSystemRec, AT) == 67632);
static_assert(offsetof(TSystemRec, ICS) == 67633);
static_assert(offsetof(TSystemRec, Options) == 67634);
static_assert(offsetof(TSystemRec, Reserved3) == 67635);
static_assert(offsetof(TSystemRec, Serial) == 67636);
static_assert(offsetof(TSystemRec, InArea) == 67638);
static_assert(offsetof(TSystemRec, OutArea) == 67689);
static_assert(offsetof(TSystemRec, CreatedName) == 67740);
static_assert(offsetof(TSystemRec, Description) == 67771);
static_assert(offsetof(TSystemRec, SerialText) == 67802);
static_assert(offsetof(TSystemRec, UdfCaption1) == 67833);
static_assert(offsetof(TSystemRec, UdfCaption2) == 67864);
static_assert(offsetof(TSystemRec, UdfCaption3) == 67895);
static_assert(offsetof(TSystemRec, Reserved4) == 67926);

bool AnyReadPending(const TSystemRec& rec);
bool AnySendPending(const TSystemRec& rec);
