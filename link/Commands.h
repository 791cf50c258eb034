#pragma once

#include "data/ByteString.h"

#include <QDateTime>

#include <cstdint>

// The task commands, 12 bytes each, composed as hex text and converted with HexToBytes.
ByteString ReadConfCommand();
ByteString SetConfLoCommand(std::uint8_t dut, std::uint8_t dot, std::uint8_t at, std::uint8_t ics);
ByteString SetConfHiCommand(std::uint8_t options);
ByteString ReadCardsCommand(int position);                     // address position * 4
ByteString SendCardsCommand(int position, std::uint32_t card); // card most significant first
ByteString ReloadConfCommand();
ByteString GetLogEventsCommand(std::uint16_t entry, std::uint16_t bufIn);
ByteString GetBufferPointersCommand();
// SetClock from one reading of the local clock: BCD time, year mod 4, weekday 0 = Sunday.
ByteString BuildClockCommand(const QDateTime& t);

// Readers of the 14-byte replies the tasks use.
struct DoorSettings {
    std::uint8_t DUT, DOT, AT, ICS, Options;
};
DoorSettings ReadDoorSettings(const ByteString& reply); // offsets 5..9
std::uint32_t ReadCardValue(const ByteString& reply);   // offsets 5..8, 5 most significant
struct BufferPointers {
    std::uint16_t BufIn, BufOut;
};
BufferPointers ReadBufferPointers(const ByteString& reply); // 5,6 BufIn; 7,8 BufOut
