#pragma once

#include "data/ByteString.h"
#include "link/SerialLine.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

inline constexpr std::uint8_t kFrameStart = 0x55;
inline constexpr std::uint8_t kAck = 0x06;
inline constexpr std::uint8_t kBroadcastIndex = 0xFF;
inline constexpr int kFrameSize = 14;
inline constexpr int kAckAttempts = 10;
inline constexpr int kReplyIdleAttempts = 3;

// Receives the "Err:" and "Rcv Err:" diagnostic lines.
using DiagSink = std::function<void(const std::string&)>;

// Hex text ("01 04 ") to bytes; each token contributes its lowest 8 bits.
ByteString HexToBytes(std::string_view text);
// Two uppercase hexadecimal digits of the low byte of v.
std::string HexByteText(unsigned v);
// Bytes to hex text: two uppercase digits and one space per byte.
std::string BytesToHex(std::string_view bytes);

// The 14-byte frame of a 12-byte logical command for the controller at busIndex.
ByteString BuildFrame(const ByteString& command, std::uint8_t busIndex);
// XOR of all bytes, starting from 0.
std::uint8_t XorOf(std::string_view bytes);

// Writes the frame and waits for the acknowledge.
bool SendFrame(ISerialLine& port, std::uint8_t busIndex, const ByteString& command,
               const DiagSink& diag);
// SendFrame, then collects the 14-byte reply into io (which held the command).
bool Transact(ISerialLine& port, std::uint8_t busIndex, ByteString& io, const DiagSink& diag);

// The two discovery commands.
ByteString AssignAddressCommand(std::uint16_t serial, std::uint8_t busIndex);
ByteString ReadSerialCommand();
