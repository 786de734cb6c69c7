// SPDX-License-Identifier: MIT
// The NAK error bits and the status bits by name.
#include "protocol/bit_names.h"

#include "protocol/format.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace deckhand {

namespace {

// NAK error bits, as the published 9-pin descriptions give them.
constexpr std::array<std::string_view, 8> kNakBits = {
    "undefined command", "",        "checksum error", "",
    "parity error",      "overrun", "framing error",  "time-out",
};

struct StatusBit {
    int byte;
    int bit;
    std::string_view name;
    std::string_view otherName; // another name the descriptions use, or empty
};

// Status bits as the published descriptions of the protocol name them. Bytes
// 6 and 7, and the bits left out here, differ from model to model and stay
// numbered.
constexpr std::array kStatusBits = {
    StatusBit{0, 0, "LOCAL", ""},
    StatusBit{0, 2, "HARD ERROR", ""},
    StatusBit{0, 4, "SERVO REF MISSING", ""},
    StatusBit{0, 5, "CASSETTE OUT", "TAPE OUT"},
    StatusBit{1, 0, "PLAY", ""},
    StatusBit{1, 1, "RECORD", "REC"},
    StatusBit{1, 2, "FAST FWD", "FF"},
    StatusBit{1, 3, "REWIND", "REW"},
    StatusBit{1, 4, "EJECT", ""},
    StatusBit{1, 5, "STOP", ""},
    StatusBit{1, 6, "TENSION RELEASE", ""},
    StatusBit{1, 7, "STANDBY", ""},
    StatusBit{2, 0, "CUE UP", "CUE UP COMPLETE"},
    StatusBit{2, 1, "STILL", ""},
    StatusBit{2, 2, "DIRECTION", ""},
    StatusBit{2, 3, "VAR", ""},
    StatusBit{2, 4, "JOG", ""},
    StatusBit{2, 5, "SHUTTLE", ""},
    StatusBit{2, 6, "TSO MODE", ""},
    StatusBit{2, 7, "SERVO LOCK", ""},
    StatusBit{3, 0, "IN DATA SET", ""},
    StatusBit{3, 1, "OUT DATA SET", ""},
    StatusBit{3, 6, "FREEZE", ""},
    StatusBit{3, 7, "AUTO MODE", ""},
    StatusBit{4, 0, "PREROLL", ""},
    StatusBit{4, 1, "PREVIEW", ""},
    StatusBit{4, 2, "AUTO EDIT", ""},
    StatusBit{4, 3, "REVIEW", ""},
    StatusBit{4, 4, "EDIT", ""},
    StatusBit{4, 6, "FULL EE ON", ""},
    StatusBit{4, 7, "SELECT EE ON", ""},
    StatusBit{5, 0, "A1", ""},
    StatusBit{5, 1, "A2", ""},
    StatusBit{5, 2, "A3", ""},
    StatusBit{5, 3, "A4", ""},
    StatusBit{5, 4, "VIDEO", ""},
    StatusBit{5, 5, "ASSEMBLE", ""},
    StatusBit{5, 6, "INSERT", ""},
    StatusBit{8, 0, "REC INHIBIT", ""},
    StatusBit{8, 4, "EOT", "END OF TAPE"},
    StatusBit{9, 7, "FUNCTION ABORT", ""},
};

} // namespace

std::vector<std::string> nakBitNames(uint8_t bits) {
    std::vector<std::string> names;
    for (int bit = 0; bit < 8; ++bit) {
        if ((bits & (1U << bit)) == 0) continue;
        const std::string_view name = kNakBits[static_cast<size_t>(bit)];
        names.push_back(name.empty() ? format("bit %d", bit) : std::string(name));
    }
    return names;
}

std::optional<int> nakBitFromName(std::string_view name) {
    const std::string low = lowered(name);
    for (int bit = 0; bit < 8; ++bit) {
        const std::string_view known = kNakBits[static_cast<size_t>(bit)];
        if (!known.empty() && low == known) return bit;
        if (low == format("bit %d", bit)) return bit;
    }
    if (low == "timeout") return 7;
    return std::nullopt;
}

std::string_view knownStatusBitName(int byte, int bit) {
    for (const StatusBit& known : kStatusBits)
        if (known.byte == byte && known.bit == bit) return known.name;
    return {};
}

std::string statusBitName(int byte, int bit) {
    const std::string_view name = knownStatusBitName(byte, bit);
    if (!name.empty()) return std::string(name);
    return format("byte %d bit %d", byte, bit);
}

std::optional<std::pair<int, int>> statusBitFromName(std::string_view name) {
    const std::string low = lowered(name);
    for (const StatusBit& known : kStatusBits)
        if (low == lowered(known.name) ||
            (!known.otherName.empty() && low == lowered(known.otherName)))
            return std::pair{known.byte, known.bit};
    return std::nullopt;
}

} // namespace deckhand
