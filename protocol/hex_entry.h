// SPDX-License-Identifier: MIT
// Free hex entry: a typed message checked byte by byte, its checksum added or verified.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace deckhand {

// Free hex entry: hex bytes with or without the checksum, spaces, tabs or
// commas between bytes allowed.
enum class HexProblem {
    None,
    Empty,         // no digits
    NotHex,        // a character that is no hex digit (offending)
    OddDigits,     // an odd number of digits
    TooShort,      // fewer than two bytes
    TooLong,       // more than 15 data bytes
    CountMismatch, // the count nibble says another number of data bytes
    BadChecksum,   // a typed checksum that is wrong (typed, right)
};

struct HexEntry {
    std::vector<uint8_t> bytes; // checksum included when good
    HexProblem problem = HexProblem::None;
    char offending = 0; // NotHex
    uint8_t typed = 0;  // BadChecksum: the byte typed
    uint8_t right = 0;  // BadChecksum: the byte it should be
    uint8_t first = 0;  // CountMismatch: CMD-1 as typed
    size_t counted = 0; // CountMismatch: data bytes the nibble says
    size_t given = 0;   // CountMismatch, TooLong: data bytes given
    bool ok() const { return problem == HexProblem::None; }
};

HexEntry parseHexEntry(std::string_view text);

// What is wrong, in a few words ("checksum should be 21, not 22"); empty
// when the entry is good.
std::string hexEntryError(const HexEntry& entry);

} // namespace deckhand
