// SPDX-License-Identifier: MIT
// Command names and aliases, hex messages, NAK and status bit names, time codes.
#pragma once

#include "protocol/messages.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace deckhand::cli {

// The program's exit codes.
enum ExitCode : int {
    kExitPassed = 0,
    kExitFailed = 1,       // an expectation (or the exchange) failed
    kExitLineUnusable = 2, // the line could not be opened, or was lost
    kExitUsage = 64,       // what was typed (or the script) is wrong
};

struct Message {
    std::vector<uint8_t> bytes; // checksum included
    std::string error;          // why the text is no message; empty when ok
    bool ok() const { return error.empty(); }
};

// Hex bytes ("20 01", "2001", "20 01 21"): without the checksum it is
// appended; with it, it must be right. The count nibble must match the data.
Message parseHexMessage(std::string_view text);

// A catalogue name (any case), a short alias (play, stop, rec, record, eject,
// ff, rew, device-type, ltc, vitc, status, ...), a command of the command set
// with its parameters ("cue 01:00:00:00", "shuttle -32", "jog 1"; time codes
// at `fps` frames a second), or hex bytes.
Message resolveCommand(std::string_view text, int fps = 30);

// The aliases and the catalogue rows they stand for, for --help.
std::string aliasHelp();

// Names of the error bits set in a NAK's error byte, lowest bit first
// ("undefined command", "checksum error", ...; "bit N" for a bit the
// protocol leaves unused).
std::vector<std::string> nakBitNames(uint8_t bits);
// The bit for a name nakBitNames gives (any case), or nothing.
std::optional<int> nakBitFromName(std::string_view name);

// The name of status byte `byte`, bit `bit` ("PLAY"), or "byte N bit M" when
// the protocol's published descriptions name none.
std::string statusBitName(int byte, int bit);
// Byte and bit of a status bit's name (any case), or nothing.
std::optional<std::pair<int, int>> statusBitFromName(std::string_view name);

// Frames since 00:00:00:00 of "hh:mm:ss:ff" at `fps`; nothing when the text
// is no time code at that rate.
std::optional<int64_t> timecodeFrames(std::string_view text, int fps);

// Lower-case copy.
std::string lowered(std::string_view text);

} // namespace deckhand::cli
