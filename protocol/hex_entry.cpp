// SPDX-License-Identifier: MIT
// Free hex entry: a typed message checked byte by byte, its checksum added or verified.
#include "protocol/hex_entry.h"

#include "protocol/format.h"
#include "protocol/messages.h"

namespace deckhand {

HexEntry parseHexEntry(std::string_view text) {
    HexEntry entry;
    std::string digits;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == ',') continue;
        if (hexDigitValue(c) < 0) {
            entry.problem = HexProblem::NotHex;
            entry.offending = c;
            return entry;
        }
        digits += c;
    }
    if (digits.empty()) {
        entry.problem = HexProblem::Empty;
        return entry;
    }
    if (digits.size() % 2 != 0) {
        entry.problem = HexProblem::OddDigits;
        return entry;
    }
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(
            static_cast<uint8_t>(hexDigitValue(digits[i]) * 16 + hexDigitValue(digits[i + 1])));
    if (bytes.size() < 2) {
        entry.problem = HexProblem::TooShort;
        return entry;
    }
    // Two command bytes, at most 15 data bytes and the checksum.
    if (bytes.size() > 18) {
        entry.problem = HexProblem::TooLong;
        entry.given = bytes.size() - 2;
        return entry;
    }
    const size_t data = bytes[0] & 0x0F;
    const size_t withoutChecksum = data + 2;
    if (bytes.size() == withoutChecksum) {
        bytes.push_back(checksum(bytes));
        entry.bytes = std::move(bytes);
        return entry;
    }
    if (bytes.size() == withoutChecksum + 1) {
        const uint8_t right = checksum(Bytes(bytes.data(), withoutChecksum));
        if (bytes.back() != right) {
            entry.problem = HexProblem::BadChecksum;
            entry.typed = bytes.back();
            entry.right = right;
            return entry;
        }
        entry.bytes = std::move(bytes);
        return entry;
    }
    entry.problem = HexProblem::CountMismatch;
    entry.first = bytes[0];
    entry.counted = data;
    entry.given = bytes.size() - 2;
    return entry;
}

std::string hexEntryError(const HexEntry& entry) {
    switch (entry.problem) {
    case HexProblem::None: return "";
    case HexProblem::Empty: return "no bytes given";
    case HexProblem::NotHex: return format("'%c' is no hex digit", entry.offending);
    case HexProblem::OddDigits:
        return "an odd number of hex digits (write each byte as two digits)";
    case HexProblem::TooShort:
        return "a message has at least two bytes (CMD-1 with its count, CMD-2)";
    case HexProblem::TooLong:
        return format("too long: %zu bytes after CMD-1 and CMD-2; a message carries at most 15 "
                      "data bytes and the checksum",
                      entry.given);
    case HexProblem::CountMismatch:
        return format("the count nibble of %02x says %zu data byte%s, but %zu %s given",
                      static_cast<unsigned>(entry.first), entry.counted,
                      entry.counted == 1 ? "" : "s", entry.given, entry.given == 1 ? "is" : "are");
    case HexProblem::BadChecksum:
        return format("checksum should be %02x, not %02x", static_cast<unsigned>(entry.right),
                      static_cast<unsigned>(entry.typed));
    }
    return "";
}

} // namespace deckhand
