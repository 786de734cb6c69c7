// SPDX-License-Identifier: MIT
// Replies decoded into plain results: what the deck said, with no panel in
// sight. Each decoder checks the length it is given.
#pragma once

#include "protocol/messages.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace deckhand {

// A device type reply: the device code and the model text shown for it.
struct ModelReport {
    uint16_t code = 0;
    std::string text;
};

// A time data reply: "hh:mm:ss:ff" and the second command byte, which says
// which time it is (04 LTC, 06 VITC, 14 LTC interpolated, ...).
struct TimecodeReport {
    std::string text;
    uint8_t kind = 0;
};

// A status data reply that answers the status sense it follows: the run of
// status bytes it fills, from `start`, `count` of them (at most up to 16).
struct StatusReport {
    int start = 0;
    int count = 0;
    std::array<uint8_t, 16> bytes{};
};

using DeckReport = std::variant<std::monostate, ModelReport, TimecodeReport, StatusReport>;

// Each reads a reply already known to be of its kind (classifyReply), and is
// nothing when the reply is shorter than its fields.
std::optional<ModelReport> decodeDeviceType(Bytes reply);
std::optional<TimecodeReport> decodeTimecode(Bytes reply);
// `request` is the message the reply answers; only a status sense is answered
// by status data, and only with the number of bytes it asked for.
std::optional<StatusReport> decodeStatus(Bytes reply, Bytes request);

// Whichever of the above the reply is; monostate for anything else.
DeckReport decodeReply(Bytes reply, Bytes request);

// Name of a time data kind ("LTC", "VITC", ...); empty when unknown.
const char* timeSourceName(uint8_t kind);

} // namespace deckhand
