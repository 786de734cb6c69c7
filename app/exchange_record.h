// SPDX-License-Identifier: MIT
// One exchange as a record, with its JSON Lines and CSV writers, for any exchange log.
#pragma once

#include "protocol/continuity.h"
#include "protocol/messages.h"

#include <cstdint>
#include <iosfwd>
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
inline std::optional<Outcome> outcomeNamed(const char* word) {
    return outcomeNamed(std::string_view(word));
}
inline std::optional<Outcome> outcomeNamed(const std::string& word) {
    return outcomeNamed(std::string_view(word));
}
// An exchange that got a whole reply (ack, nak or another reply): its round
// trip is a deck's answer time.
bool answered(Outcome outcome);

// What a watched line's row that is no exchange reports: bytes that framed
// no message, a parity or framing error, a tap port that went away.
enum class TapEvent : uint8_t { Stray, LineError, PortGone };
// "stray", "line error", "port gone".
const char* tapEventWord(TapEvent event);

// How a record's exchange ended, or what else its row reports: an exchange
// outcome, a watched line's event or a time code continuity kind, each with
// its word from one table (kRecordWords in exchange_record.cpp). The word is
// made only where a record is written as text. A record made from words (a
// file read back, a script, a test) takes the kind its word names; a word no
// table has names nothing.
class RecordOutcome {
public:
    enum class Family : uint8_t { None, Exchange, Tap, Continuity };

    constexpr RecordOutcome() = default;
    constexpr RecordOutcome(Outcome outcome)
        : m_family(Family::Exchange), m_value(static_cast<uint8_t>(outcome)) {}
    constexpr RecordOutcome(TapEvent event)
        : m_family(Family::Tap), m_value(static_cast<uint8_t>(event)) {}
    constexpr RecordOutcome(ContinuityKind kind)
        : m_family(Family::Continuity), m_value(static_cast<uint8_t>(kind)) {}
    RecordOutcome(std::string_view word);
    RecordOutcome(const char* word) : RecordOutcome(std::string_view(word)) {}
    RecordOutcome(const std::string& word) : RecordOutcome(std::string_view(word)) {}

    Family family() const { return m_family; }
    // The exchange outcome; nothing for a row of another family.
    std::optional<Outcome> outcome() const;
    std::optional<TapEvent> tapEvent() const;
    // The word for JSON Lines, CSV, the log's cells and the console.
    const char* word() const;

    friend constexpr bool operator==(const RecordOutcome&, const RecordOutcome&) = default;
    friend bool operator==(const RecordOutcome& kind, Outcome outcome) {
        return kind == RecordOutcome(outcome);
    }
    friend bool operator==(const RecordOutcome& kind, std::string_view word) {
        return kind == RecordOutcome(word);
    }
    friend bool operator==(const RecordOutcome& kind, const char* word) {
        return kind == RecordOutcome(word);
    }
    friend bool operator==(const RecordOutcome& kind, const std::string& word) {
        return kind == RecordOutcome(word);
    }

private:
    Family m_family = Family::None;
    uint8_t m_value = 0;
};
std::ostream& operator<<(std::ostream& out, const RecordOutcome& kind);
// The exchange outcome a record's kind names, if it names one.
std::optional<Outcome> outcomeNamed(const RecordOutcome& kind);

// Who asked for an exchange: a click or the poll timer in the window,
// deckhand-cli's own commands and scripts, a watched line. Its word, from
// one table, is made only where a record is written as text.
class RecordOrigin {
public:
    enum Kind : uint8_t { None, Click, Poll, Cli, Script, Tap, Replay };

    constexpr RecordOrigin() = default;
    constexpr RecordOrigin(Kind kind) : m_kind(kind) {}
    RecordOrigin(std::string_view word);
    RecordOrigin(const char* word) : RecordOrigin(std::string_view(word)) {}
    RecordOrigin(const std::string& word) : RecordOrigin(std::string_view(word)) {}

    Kind kind() const { return m_kind; }
    // "click", "poll", "cli", "script", "tap", "replay"; empty for none.
    const char* word() const;

    friend constexpr bool operator==(const RecordOrigin&, const RecordOrigin&) = default;
    friend bool operator==(const RecordOrigin& origin, Kind kind) { return origin.m_kind == kind; }
    friend bool operator==(const RecordOrigin& origin, std::string_view word) {
        return origin == RecordOrigin(word);
    }
    friend bool operator==(const RecordOrigin& origin, const char* word) {
        return origin == RecordOrigin(word);
    }
    friend bool operator==(const RecordOrigin& origin, const std::string& word) {
        return origin == RecordOrigin(word);
    }

private:
    Kind m_kind = None;
};
std::ostream& operator<<(std::ostream& out, const RecordOrigin& origin);

struct ExchangeRecord {
    int64_t wallClockMs = 0; // milliseconds since the Unix epoch, when the exchange began
    std::string source;      // the line's path
    std::string command;     // commandName() of the sent bytes, or "unknown"
    std::vector<uint8_t> sent;
    std::vector<uint8_t> reply;
    // How it ended; a row of another kind (a watched line's event, a
    // continuity row) carries its own kind.
    RecordOutcome outcome;
    std::string decoded; // what the reply means in words; empty when nothing
    uint64_t roundTripUs = 0;

    // Filled by ExchangeDescriber, for the window's log and deckhand-cli;
    // empty or zero where a record is made without it.
    RecordOrigin origin;                    // click, poll; deckhand-cli also cli, script; tap
    int replyExpected = 0;                  // bytes the reply's first byte announced
    std::vector<std::string> nakBits;       // a NAK's error bits, named
    std::string model;                      // a device type reply's model
    std::string timecode;                   // a time data reply's "hh:mm:ss:ff"
    std::string timeSource;                 // its source: LTC, VITC, timer, user bits...
    bool timecodeNotBcd = false;            // `timecode` has digits past 9: no time code
    std::vector<std::string> statusChanged; // "+PLAY", "-STOP": since the last status reply
    bool overBudget = false;                // a reply came later than kReplyBudgetUs
};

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
