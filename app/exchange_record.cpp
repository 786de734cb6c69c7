// SPDX-License-Identifier: MIT
// The exchange record and its JSON Lines and CSV writers.
#include "app/exchange_record.h"

#include "protocol/catalogue.h"
#include "protocol/command_set.h"
#include "protocol/format.h"

#include <ctime>
#include <iterator>
#include <ostream>

namespace deckhand {

namespace {

struct OutcomeWord {
    Outcome outcome;
    const char* word;
};

constexpr OutcomeWord kOutcomeWords[] = {
    {Outcome::Ack, "ack"},
    {Outcome::Nak, "nak"},
    {Outcome::Reply, "reply"},
    {Outcome::NoReply, "no reply"},
    {Outcome::ShortReply, "short reply"},
    {Outcome::WriteFailed, "write failed"},
    {Outcome::LineLost, "line lost"},
    {Outcome::Cancelled, "cancelled"},
    {Outcome::BadChecksum, "bad checksum"},
    {Outcome::UnexpectedReply, "unexpected reply"},
};
static_assert(std::size(kOutcomeWords) == std::size(kOutcomes));

struct TapEventWord {
    TapEvent event;
    const char* word;
};

constexpr TapEventWord kTapEventWords[] = {
    {TapEvent::Stray, "stray"},
    {TapEvent::LineError, "line error"},
    {TapEvent::PortGone, "port gone"},
};

constexpr ContinuityKind kContinuityKinds[] = {ContinuityKind::Repeat, ContinuityKind::Skip,
                                               ContinuityKind::Backward};

struct OriginWord {
    RecordOrigin::Kind kind;
    const char* word;
};

constexpr OriginWord kOriginWords[] = {
    {RecordOrigin::None, ""},         {RecordOrigin::Click, "click"},
    {RecordOrigin::Poll, "poll"},     {RecordOrigin::Cli, "cli"},
    {RecordOrigin::Script, "script"}, {RecordOrigin::Tap, "tap"},
    {RecordOrigin::Replay, "replay"},
};

} // namespace

const char* tapEventWord(TapEvent event) {
    for (const TapEventWord& known : kTapEventWords)
        if (known.event == event) return known.word;
    return "";
}

RecordOutcome::RecordOutcome(std::string_view word) {
    // The words of the three families, which never share one.
    if (const auto outcome = outcomeNamed(word)) {
        *this = *outcome;
        return;
    }
    for (const TapEventWord& known : kTapEventWords)
        if (word == known.word) {
            *this = known.event;
            return;
        }
    for (const ContinuityKind kind : kContinuityKinds)
        if (word == continuityKindName(kind)) {
            *this = kind;
            return;
        }
}

std::optional<Outcome> RecordOutcome::outcome() const {
    if (m_family != Family::Exchange) return std::nullopt;
    return static_cast<Outcome>(m_value);
}

std::optional<TapEvent> RecordOutcome::tapEvent() const {
    if (m_family != Family::Tap) return std::nullopt;
    return static_cast<TapEvent>(m_value);
}

const char* RecordOutcome::word() const {
    switch (m_family) {
    case Family::None: return "";
    case Family::Exchange: return outcomeWord(static_cast<Outcome>(m_value));
    case Family::Tap: return tapEventWord(static_cast<TapEvent>(m_value));
    case Family::Continuity: return continuityKindName(static_cast<ContinuityKind>(m_value));
    }
    return "";
}

std::ostream& operator<<(std::ostream& out, const RecordOutcome& kind) {
    return out << kind.word();
}

std::optional<Outcome> outcomeNamed(const RecordOutcome& kind) {
    return kind.outcome();
}

RecordOrigin::RecordOrigin(std::string_view word) {
    for (const OriginWord& known : kOriginWords)
        if (word == known.word) m_kind = known.kind;
}

const char* RecordOrigin::word() const {
    for (const OriginWord& known : kOriginWords)
        if (known.kind == m_kind) return known.word;
    return "";
}

std::ostream& operator<<(std::ostream& out, const RecordOrigin& origin) {
    return out << origin.word();
}

const char* outcomeWord(Outcome outcome) {
    for (const OutcomeWord& known : kOutcomeWords)
        if (known.outcome == outcome) return known.word;
    return "";
}

std::optional<Outcome> outcomeNamed(std::string_view word) {
    for (const OutcomeWord& known : kOutcomeWords)
        if (word == known.word) return known.outcome;
    return std::nullopt;
}

bool answered(Outcome outcome) {
    return outcome == Outcome::Ack || outcome == Outcome::Nak || outcome == Outcome::Reply;
}

std::string recordCommandName(Bytes message) {
    const std::string_view name = commandName(message);
    if (!name.empty()) return std::string(name);
    // Beyond the canned catalogue, the command set's title.
    if (const CommandRow* row = commandRowFor(message)) return std::string(row->title);
    return "unknown";
}

std::string spacedHex(Bytes bytes) {
    std::string text;
    text.reserve(bytes.size() * 3);
    for (uint8_t b : bytes) {
        if (!text.empty()) text += ' ';
        appendHexByte(text, b);
    }
    return text;
}

std::string isoTimeText(int64_t wallClockMs) {
    const time_t seconds = static_cast<time_t>(wallClockMs / 1000);
    struct tm parts {};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    return format("%s.%03dZ", text, static_cast<int>(wallClockMs % 1000));
}

nlohmann::json recordJson(const ExchangeRecord& record) {
    nlohmann::json object;
    object["time_ms"] = record.wallClockMs;
    object["time"] = isoTimeText(record.wallClockMs);
    object["source"] = record.source;
    object["command"] = record.command;
    object["sent"] = spacedHex(record.sent);
    object["reply"] = spacedHex(record.reply);
    object["outcome"] = record.outcome.word();
    object["decoded"] = record.decoded;
    object["round_trip_us"] = record.roundTripUs;
    object["round_trip_ms"] = static_cast<double>(record.roundTripUs) / 1000.0;
    object["origin"] = record.origin.word();
    object["reply_expected"] = record.replyExpected;
    object["nak"] = record.nakBits;
    object["model"] = record.model;
    object["timecode"] = record.timecode;
    object["time_source"] = record.timeSource;
    object["status_changed"] = record.statusChanged;
    object["over_budget"] = record.overBudget;
    // Only when set, so that every other record reads as it always has.
    if (record.timecodeNotBcd) object["timecode_not_bcd"] = true;
    object["schema"] = kExchangeRecordSchema;
    return object;
}

std::string jsonLine(const ExchangeRecord& record) {
    // Replace invalid UTF-8 rather than throw: a source path is any bytes.
    return recordJson(record).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string csvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string csvHeader() {
    return "time_ms,time,source,command,sent,reply,outcome,decoded,round_trip_us,round_trip_ms";
}

std::string csvLine(const ExchangeRecord& record) {
    std::string line;
    line += std::to_string(record.wallClockMs) + ',';
    line += csvField(isoTimeText(record.wallClockMs)) + ',';
    line += csvField(record.source) + ',';
    line += csvField(record.command) + ',';
    line += csvField(spacedHex(record.sent)) + ',';
    line += csvField(spacedHex(record.reply)) + ',';
    line += csvField(record.outcome.word()) + ',';
    line += csvField(record.decoded) + ',';
    line += std::to_string(record.roundTripUs) + ',';
    line += format("%.3f", static_cast<double>(record.roundTripUs) / 1000.0);
    return line;
}

std::string csvHeaderFull() {
    return csvHeader() +
           ",origin,reply_expected,nak,model,timecode,time_source,status_changed,over_budget";
}

std::string csvLineFull(const ExchangeRecord& record) {
    std::string line = csvLine(record);
    line += ',' + csvField(record.origin.word());
    line += ',' + std::to_string(record.replyExpected);
    line += ',' + csvField(joined(record.nakBits, "; "));
    line += ',' + csvField(record.model);
    line += ',' + csvField(record.timecode);
    line += ',' + csvField(record.timeSource);
    line += ',' + csvField(joined(record.statusChanged, "; "));
    line += record.overBudget ? ",true" : ",false";
    return line;
}

} // namespace deckhand
