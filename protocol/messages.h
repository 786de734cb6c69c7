// SPDX-License-Identifier: MIT
// The 9-pin messages the controller can send and the byte rules for what
// comes back. Pure data and functions over bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace deckhand {

using Bytes = std::span<const uint8_t>;

// The canned messages, checksum included. Lengths are the stored ones, never
// derived from the count nibble (the not-acknowledge is stored without its
// data byte).
inline constexpr uint8_t kDeviceTypeRequestMsg[] = {0x00, 0x11, 0x11};
inline constexpr uint8_t kAckMsg[] = {0x10, 0x01, 0x11};
inline constexpr uint8_t kNakMsg[] = {0x11, 0x12, 0x23};
inline constexpr uint8_t kStopMsg[] = {0x20, 0x00, 0x20};
inline constexpr uint8_t kPlayMsg[] = {0x20, 0x01, 0x21};
inline constexpr uint8_t kRecordMsg[] = {0x20, 0x02, 0x22};
inline constexpr uint8_t kEjectMsg[] = {0x20, 0x0F, 0x2F};
inline constexpr uint8_t kFastFwdMsg[] = {0x20, 0x10, 0x30};
inline constexpr uint8_t kRewindMsg[] = {0x20, 0x20, 0x40};
inline constexpr uint8_t kCurrTimeSenseLTCMsg[] = {0x61, 0x0C, 0x01, 0x6E};
inline constexpr uint8_t kCurrTimeSenseVITCMsg[] = {0x61, 0x0C, 0x02, 0x6F};
inline constexpr uint8_t kStatusSenseMsg[] = {0x61, 0x20, 0x09, 0x8A};
inline constexpr uint8_t kStatusSenseVVTRMsg[] = {0x61, 0x20, 0x2A, 0xAB};

// Total length of a message from its first byte: count nibble plus 3.
constexpr int messageLength(uint8_t firstByte) {
    return (firstByte & 0x0F) + 3;
}

// Low 8 bits of the sum of the bytes.
uint8_t checksum(Bytes bytes);

// "0x" then "%02x  " for each byte.
std::string hexText(Bytes bytes);

// What a reply's first bytes mark it as: Ack for 10 01 11, Nak for 11 12
// (any error bits), None otherwise. Replies shorter than 3 bytes get none.
enum class ReplyMark : uint8_t { None, Ack, Nak };
ReplyMark replyMarkOf(Bytes reply);
// The mark's name, "Ack" or "Nak" (empty for None), and as the panel writes
// it after the reply's bytes, "  (Ack)" or "  (Nak)".
const char* replyMarkName(ReplyMark mark);
const char* replyMarkText(ReplyMark mark);
// replyMarkText(replyMarkOf(reply)).
const char* replyMark(Bytes reply);
// The one not-acknowledge test: 11 12 and its error byte.
inline bool isNak(Bytes reply) {
    return replyMarkOf(reply) == ReplyMark::Nak;
}

// Device code from the two data bytes of a device type reply.
constexpr uint16_t deviceCode(uint8_t data0, uint8_t data1) {
    return static_cast<uint16_t>(((data0 * 256) & 0xF000) | data1);
}

// Model name for a device code, or nothing when the code is unknown.
std::optional<std::string> modelName(uint16_t code);

// The model text shown for a device code: the model name, or "Vtr Code %x".
std::string deviceTypeText(uint16_t code);

// "hh:mm:ss:ff" from the four BCD data bytes (frames, seconds, minutes, hours).
std::string timecodeText(uint8_t frames, uint8_t seconds, uint8_t minutes, uint8_t hours);

// Where a status data reply goes: the run of status bytes it fills.
struct StatusRun {
    int start = 0;
    int storeCount = 0;
};

// The run a status reply of `replyLength` bytes fills, given the request in
// the transmit buffer; nothing when the request was no Status Sense or the
// reply carries another number of bytes than was asked for.
std::optional<StatusRun> statusRun(Bytes request, int replyLength);

// What decoding does with a reply, from its first two bytes.
enum class ReplyKind { Other, DeviceType, TimeData, StatusData };
ReplyKind classifyReply(Bytes reply);

} // namespace deckhand
