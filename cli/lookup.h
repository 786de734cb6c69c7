// SPDX-License-Identifier: MIT
// Command names and aliases, hex messages, time codes; the NAK and status
// bit names come from protocol/bit_names.h.
#pragma once

#include "protocol/bit_names.h"
#include "protocol/format.h" // lowered() for the names typed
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
    kExitSoftware = 70,    // out of memory, or another internal failure
    kExitOutput = 74,      // the output (standard output or a file) could not be written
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

// Frames since 00:00:00:00 of "hh:mm:ss:ff" at `fps`; nothing when the text
// is no time code at that rate.
std::optional<int64_t> timecodeFrames(std::string_view text, int fps);

} // namespace deckhand::cli
