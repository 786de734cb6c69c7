// SPDX-License-Identifier: MIT
// One exchange as a record, with its JSON Lines and CSV writers, for any exchange log.
#pragma once

#include "protocol/messages.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace deckhand {

// How an exchange ended: the one outcome vocabulary of the window's log,
// deckhand-cli, its scripts and the line monitor's exchanges. Each word is
// written in kOutcomeWords and nowhere else.
enum class Outcome : uint8_t {
    Ack,
    Nak,
    Reply,
    NoReply,
    ShortReply,
    WriteFailed,
    LineLost,
    Cancelled,
    BadChecksum,
    UnexpectedReply,
};
inline constexpr Outcome kOutcomes[] = {
    Outcome::Ack,         Outcome::Nak,
    Outcome::Reply,       Outcome::NoReply,
    Outcome::ShortReply,  Outcome::WriteFailed,
    Outcome::LineLost,    Outcome::Cancelled,
    Outcome::BadChecksum, Outcome::UnexpectedReply,
};
// Its word in records, JSON Lines and CSV: "ack", "no reply", ...
const char* outcomeWord(Outcome outcome);
// The outcome a word names, for words that come from outside the program (a
// script's expectation, a record read back from a file, a record handed to
// the log whole); nothing for any other word (a monitor's "lone command").
std::optional<Outcome> outcomeNamed(std::string_view word);
// An exchange that got a whole reply (ack, nak or another reply): its round
// trip is a deck's answer time.
bool answered(Outcome outcome);

struct ExchangeRecord {
    int64_t wallClockMs = 0; // milliseconds since the Unix epoch, when the exchange began
    std::string source;      // the line's path
    std::string command;     // commandName() of the sent bytes, or "unknown"
    std::vector<uint8_t> sent;
    std::vector<uint8_t> reply;
    // outcomeWord() of how it ended; a record of another kind (a monitor's
    // lone command, a continuity row) may carry a word of its own.
    std::string outcome;
    std::string decoded; // what the reply means in words; empty when nothing
    uint64_t roundTripUs = 0;

    // Filled by ExchangeDescriber, for the window's log and deckhand-cli;
    // empty or zero where a record is made without it.
    std::string origin;                     // "click", "poll"; deckhand-cli also "cli", "script"
    int replyExpected = 0;                  // bytes the reply's first byte announced
    std::vector<std::string> nakBits;       // a NAK's error bits, named
    std::string model;                      // a device type reply's model
    std::string timecode;                   // a time data reply's "hh:mm:ss:ff"
    std::string timeSource;                 // its source: LTC, VITC, timer, user bits...
    bool timecodeNotBcd = false;            // `timecode` has digits past 9: no time code
    std::vector<std::string> statusChanged; // "+PLAY", "-STOP": since the last status reply
    bool overBudget = false;                // a reply came later than kReplyBudgetUs
};

// Whether the record's outcome is `outcome`.
bool hasOutcome(const ExchangeRecord& record, Outcome outcome);

// The time the protocol gives a deck to answer.
inline constexpr uint64_t kReplyBudgetUs = 9000;

// The catalogue's name for `message`, or "unknown".
std::string recordCommandName(Bytes message);

// "20 01 21": lower-case hex, one space between bytes.
std::string spacedHex(Bytes bytes);

// The record as a JSON object: time_ms, time (UTC, ISO 8601 with ms), source,
// command, sent, reply, outcome, decoded, round_trip_us, round_trip_ms; then
// origin, reply_expected, nak, model, timecode, time_source,
// status_changed (arrays of names for the two lists) and over_budget.
nlohmann::json recordJson(const ExchangeRecord& record);
// recordJson on one line, without the line end.
std::string jsonLine(const ExchangeRecord& record);

// The CSV header row and one record's row (no line ends), RFC 4180 quoting.
std::string csvHeader();
std::string csvLine(const ExchangeRecord& record);
// The same with the later fields as more columns after round_trip_ms (the
// two lists joined with "; "), for the window's log.
std::string csvHeaderFull();
std::string csvLineFull(const ExchangeRecord& record);
// A field quoted when it holds a comma, a quote, CR or LF; quotes doubled.
std::string csvField(std::string_view text);

// The `schema` field of each kind of JSON record Deckhand writes; its JSON
// Schema is data/schemas/<name after "deckhand/", "/" as "-">.schema.json,
// installed under share/deckhand/schemas. A change that takes a key away or
// changes its meaning is a new number.
inline constexpr const char* kExchangeRecordSchema = "deckhand/exchange-record/1";
inline constexpr const char* kMonitorEventSchema = "deckhand/monitor-event/1";
inline constexpr const char* kQualifyReportSchema = "deckhand/qualify-report/1";
inline constexpr const char* kStatusReportSchema = "deckhand/status-report/1";

// "2026-12-16T04:01:20.123Z" for milliseconds since the epoch.
std::string isoTimeText(int64_t wallClockMs);

} // namespace deckhand
