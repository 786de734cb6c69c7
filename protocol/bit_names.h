// SPDX-License-Identifier: MIT
// Names of the error bits of a not-acknowledge and of the bits of status bytes 0..9.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace deckhand {

// Names of the error bits set in a NAK's error byte, lowest bit first
// ("undefined command", "checksum error", ...; "bit N" for a bit the
// protocol leaves unused).
std::vector<std::string> nakBitNames(uint8_t bits);
// The bit for a name nakBitNames gives (any case), or nothing.
std::optional<int> nakBitFromName(std::string_view name);

// The status bytes the names cover: 0..9, as a status sense can ask for.
inline constexpr int kNamedStatusBytes = 10;

// The name of status byte `byte`, bit `bit` ("PLAY"), or "byte N bit M" when
// the protocol's published descriptions name none.
std::string statusBitName(int byte, int bit);
// The name only when the bit has one; empty otherwise. Never allocates.
std::string_view knownStatusBitName(int byte, int bit);
// Byte and bit of a status bit's name or of one of its other published
// names (any case: "tape out" for CASSETTE OUT), or nothing.
std::optional<std::pair<int, int>> statusBitFromName(std::string_view name);

} // namespace deckhand
