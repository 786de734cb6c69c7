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
#include <vector>

namespace deckhand {

// A device type reply: the device code and the model text shown for it.
struct ModelReport {
    uint16_t code = 0;
    std::string text;
};

// A time data reply: "hh:mm:ss:ff" and the second command byte, which says
// which time it is (04 LTC, 06 VITC, 14 LTC interpolated, ...).
// A reply of user bits alone has them, as 8 hex digits, for its text too;
// a 78 reply carries a time and its user bits.
struct TimecodeReport {
    std::string text;
    uint8_t kind = 0;
    std::string userBits; // 8 hex digits (binary groups 8 to 1), or empty
    // A time whose digits are not all decimal (bcdTimeDigits): `text` is
    // still what the deck sent, but it is no time code and is never compared
    // as one. Always false for user bits alone.
    bool notBcd = false;
};

// A status data reply that answers the status sense it follows: the run of
// status bytes it fills, from `start`, `count` of them (at most up to 16).
struct StatusReport {
    int start = 0;
    int count = 0;
    std::array<uint8_t, 16> bytes{};
};

// Any other sense return (7X with a CMD-2 of its own): its CMD-2 and data.
struct SenseReport {
    uint8_t command = 0;
    std::vector<uint8_t> data;
};

using DeckReport =
    std::variant<std::monostate, ModelReport, TimecodeReport, StatusReport, SenseReport>;

// The lambdas of one std::visit over a DeckReport, one per report type: a
// report type added to the variant is a compile error wherever it is read.
template <class... Handlers> struct Overloaded : Handlers... { using Handlers::operator()...; };
template <class... Handlers> Overloaded(Handlers...) -> Overloaded<Handlers...>;

// Each reads a reply already known to be of its kind (classifyReply), and is
// nothing when the reply is shorter than its fields.
std::optional<ModelReport> decodeDeviceType(Bytes reply);
std::optional<TimecodeReport> decodeTimecode(Bytes reply);
// `request` is the message the reply answers; only a status sense is answered
// by status data, and only with the number of bytes it asked for.
std::optional<StatusReport> decodeStatus(Bytes reply, Bytes request);

// Every time data reply: 74 with a time, a timer, user bits or in/out data,
// 78 with a time and its user bits. Nothing for other replies or short ones.
std::optional<TimecodeReport> decodeTimeData(Bytes reply);
// A sense return other than time or status data, as long as its count says.
std::optional<SenseReport> decodeSense(Bytes reply);

// Whichever of the above the reply is; monostate for anything else (an
// acknowledge, a not-acknowledge, a short reply).
DeckReport decodeReply(Bytes reply, Bytes request);

// Where a time data reply's time comes from, by its second byte: the one
// table of time sources. Two columns are named for where they are read, as
// both are what people have always seen there: the window's source label
// (panelName: "timer-1", "user bits") and the exchange log's words, which
// deckhand-cli writes too (logName: "timer 1", "LTC user bits"; empty for
// in and out data, which the log never named).
struct TimeSource {
    uint8_t kind;
    const char* panelName;
    const char* logName;
    bool userBitsOnly; // the reply carries user bits, not a time
};
// The row for `kind`, or nullptr when the kind is not a time data kind.
const TimeSource* timeSource(uint8_t kind);

// The panel name of the kinds the window has always polled for (LTC, VITC,
// LTC interpolated); empty for the others.
const char* timeSourceName(uint8_t kind);
// The panel name for every time data kind: LTC, VITC, timer-1, timer-2,
// user bits, in data, out data, ...; empty when unknown.
const char* timeDataSourceName(uint8_t kind);
// The log's words for every time data kind; empty when unknown or unnamed.
const char* timeSourceLogName(uint8_t kind);

// "hhhhhhhh": user bits from the four data bytes, binary group 8 first.
std::string userBitsText(uint8_t data0, uint8_t data1, uint8_t data2, uint8_t data3);

} // namespace deckhand
