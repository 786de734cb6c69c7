// SPDX-License-Identifier: MIT
// deckhand-emulator's options that take a value: one reader each, in the order they are checked.
#pragma once

#include "emulator/command_line.h"

#include <array>
#include <optional>
#include <span>
#include <string>

namespace deckhand::emulator {

// What the value options are read into. The start time waits for the rate,
// which a later option may set.
struct Reading {
    CommandLine& line;
    std::optional<std::array<int, 4>> start; // --timecode
};

// An option that takes a value, and its reader. A reader returns false for a
// bad value; `error` is then its own words, or left empty for the usual
// "bad value 'V' for NAME".
struct ValueOption {
    const char* name;
    bool (*read)(const std::string& value, Reading& into, std::string& error);
};

// Every value option, in the order they are checked: the first bad value is
// the one told.
std::span<const ValueOption> valueOptions();

} // namespace deckhand::emulator
