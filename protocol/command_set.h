// SPDX-License-Identifier: MIT
// The whole 9-pin command set beside the canned catalogue: one row per
// command with its two command bytes, the data it takes and the reply it
// brings back, and the pure functions that turn typed parameters into a
// message (time codes to BCD, speeds, the checksum).
#pragma once

#include "protocol/hex_entry.h"
#include "protocol/messages.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace deckhand {

// What a command's data bytes are.
enum class CommandData {
    None,     // no data
    Fixed,    // the row's own data byte (a time sense of one source, ...)
    Timecode, // four BCD bytes: frames, seconds, minutes, hours
    Speed,    // one speed byte (speedData)
    Speed2,   // two speed bytes: the speed byte and a 1/256 fraction of a step
    Count,    // status sense: the first status byte in the high nibble, the count in the low
    Raw,      // the row's count of raw bytes, typed in hex
};

// The reply a row brings back.
enum class ReplyExpected {
    None,       // the deck's own replies: nothing answers them
    Ack,        // 10 01
    DeviceType, // 12 11
    TimeData,   // 74 0X / 78 0X: a time code, timer, user bits or in/out data
    StatusData, // 7X 20
    SenseData,  // 7X with the request's CMD-2 (replyCommand)
};

struct CommandRow {
    std::string_view title; // as the picker shows it
    std::string_view name;  // lower case with hyphens, for typing
    std::string_view alias; // a short second name, or empty
    uint8_t cmd1 = 0;       // with the data count in its low nibble
    uint8_t cmd2 = 0;
    CommandData data = CommandData::None;
    uint8_t fixed = 0; // the data byte of a Fixed row
    ReplyExpected reply = ReplyExpected::Ack;
    uint8_t replyCommand = 0; // CMD-2 of a SenseData reply

    int dataCount() const { return cmd1 & 0x0F; }
};

// Every row, grouped as the published tables are: system control (0X), the
// deck's replies (1X), transport (2X), preset/select (4X), sense (6X).
std::span<const CommandRow> commandSet();

// The row named `name` (its name, alias or title, any case), or nullptr.
const CommandRow* findCommandRow(std::string_view name);

// The row whose CMD-1, CMD-2 (and fixed data) begin `message`; nullptr when
// none does. A row with fixed data wins over the open one it narrows.
const CommandRow* commandRowFor(Bytes message);

// "hh:mm:ss:ff" (';' or '.' allowed before the frames) at `fps` frames a
// second (25 or 30; no drop-frame counting) to the four BCD data bytes
// (frames, seconds, minutes, hours).
struct TimecodeBytes {
    std::array<uint8_t, 4> bytes{};
    std::string error; // empty when good
};
TimecodeBytes timecodeBcd(std::string_view text, int fps);

// The published speed table: play speed = 10^(data/32 - 2), data 0 is still;
// 32 is 0.1x, 64 is 1x, 79 about 3x, 118 about 48x.
double playSpeed(uint8_t data);
// The nearest data value for a play speed (0 for 0 or less, at most 255).
uint8_t speedData(double speed);

// A whole message: CMD-1's high nibble with the data count, CMD-2, the data,
// the checksum. Empty when there are more than 15 data bytes.
std::vector<uint8_t> buildMessage(uint8_t cmd1, uint8_t cmd2, Bytes data);

// A message or why the typed parameters make none.
struct Encoded {
    std::vector<uint8_t> bytes; // checksum included
    std::string error;          // empty when good
    bool ok() const { return error.empty(); }
};

// The row's message with its parameters as typed: a time code, a speed
// (0-255), two speeds, "START COUNT" for a status sense, or raw hex bytes.
Encoded encodeCommand(const CommandRow& row, std::span<const std::string> args, int fps = 30);

// "cue 01:00:00:00", "shuttle -32", "jog 1", "play", "timer-1-sense": a name
// and its parameters as words. `shuttle`, `jog` and `var` take a signed
// speed whose sign chooses the forward or reverse row. Nothing when the first
// word names no row; otherwise the message or the error.
std::optional<Encoded> encodeNamed(std::string_view text, int fps = 30);

// The names encodeNamed takes, one per line with the parameters, for help.
std::string commandSetHelp();

} // namespace deckhand
