// SPDX-License-Identifier: MIT
// One exchange as a record, with its JSON Lines and CSV writers, for any exchange log.
#pragma once

#include "protocol/messages.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace deckhand {

struct ExchangeRecord {
    int64_t wallClockMs = 0; // milliseconds since the Unix epoch, when the exchange began
    std::string source;      // the line's path
    std::string command;     // commandName() of the sent bytes, or "unknown"
    std::vector<uint8_t> sent;
    std::vector<uint8_t> reply;
    // "ack", "nak", "reply", "no reply", "short reply", "write failed" or "line lost".
    std::string outcome;
    std::string decoded; // what the reply means in words; empty when nothing
    uint64_t roundTripUs = 0;
};

// The catalogue's name for `message`, or "unknown".
std::string recordCommandName(Bytes message);

// "20 01 21": lower-case hex, one space between bytes.
std::string spacedHex(Bytes bytes);

// The record as a JSON object: time_ms, time (UTC, ISO 8601 with ms), source,
// command, sent, reply, outcome, decoded, round_trip_us, round_trip_ms.
nlohmann::json recordJson(const ExchangeRecord& record);
// recordJson on one line, without the line end.
std::string jsonLine(const ExchangeRecord& record);

// The CSV header row and one record's row (no line ends), RFC 4180 quoting.
std::string csvHeader();
std::string csvLine(const ExchangeRecord& record);
// A field quoted when it holds a comma, a quote, CR or LF; quotes doubled.
std::string csvField(std::string_view text);

// "2026-12-16T04:01:20.123Z" for milliseconds since the epoch.
std::string isoTimeText(int64_t wallClockMs);

} // namespace deckhand
