// SPDX-License-Identifier: MIT
// Turning an exchange's facts into a record: outcome, meaning and changes.
#include "app/exchange_observer.h"

#include "protocol/bit_names.h"
#include "protocol/command_set.h"
#include "protocol/decode.h"
#include "protocol/format.h"

#include <string_view>

namespace deckhand {

const ReplyReading& readingOf(const ExchangeFacts& facts, std::optional<ReplyReading>& own) {
    if (facts.reading != nullptr) return *facts.reading;
    return own.emplace(readFacts(facts));
}

ReplyReading readFacts(const ExchangeFacts& facts) {
    return readReply(facts.sent, facts.reply, facts.outcome == ReplyOutcome::Complete);
}

std::optional<Outcome> replyFault(const ReplyReading& reading) {
    switch (reading.fault) {
    case ReplyFault::None: return std::nullopt;
    case ReplyFault::BadChecksum: return Outcome::BadChecksum;
    case ReplyFault::WrongKind: return Outcome::UnexpectedReply;
    }
    return std::nullopt;
}

std::string replyFaultText(const ReplyReading& reading, Bytes reply) {
    switch (reading.fault) {
    case ReplyFault::None: break;
    case ReplyFault::BadChecksum:
        return format("checksum should be %02x, not %02x",
                      static_cast<unsigned>(reading.checksumWanted),
                      static_cast<unsigned>(reply.back()));
    case ReplyFault::WrongKind:
        return format("expected %s or a nak", expectedKindWords(reading.row->reply));
    }
    return {};
}

Outcome outcomeOf(const ExchangeFacts& facts, const ReplyReading& reading) {
    if (facts.cancelled) return Outcome::Cancelled;
    if (facts.lineLost) return Outcome::LineLost;
    if (facts.writeFailed) return Outcome::WriteFailed;
    if (facts.outcome == ReplyOutcome::Silent) return Outcome::NoReply;
    if (facts.outcome == ReplyOutcome::Short) return Outcome::ShortReply;
    if (reading.fault == ReplyFault::BadChecksum) return Outcome::BadChecksum;
    if (reading.isAck() && reading.fault == ReplyFault::None) return Outcome::Ack;
    if (reading.isNak()) return Outcome::Nak;
    return replyFault(reading).value_or(Outcome::Reply);
}

Outcome outcomeOf(const ExchangeFacts& facts) {
    std::optional<ReplyReading> own;
    return outcomeOf(facts, readingOf(facts, own));
}

const char* outcomeWord(const ExchangeFacts& facts) {
    return outcomeWord(outcomeOf(facts));
}

void ExchangeObserver::exchangedFacts(const ExchangeFacts& facts, const StatusMemory& before) {
    StatusMemory status = before;
    exchanged(ExchangeDescriber::describeWith(facts, status));
}

std::optional<StatusReport> exchangeStatus(const ExchangeFacts& facts,
                                           const ReplyReading& reading) {
    if (facts.outcome != ReplyOutcome::Complete) return std::nullopt;
    // Only a right reply's status bytes are taken as the deck's.
    if (outcomeOf(facts, reading) != Outcome::Reply || reading.shape != ReplyKind::StatusData)
        return std::nullopt;
    if (const auto* status = std::get_if<StatusReport>(&reading.report)) return *status;
    return std::nullopt;
}

std::optional<StatusReport> exchangeStatus(const ExchangeFacts& facts) {
    std::optional<ReplyReading> own;
    return exchangeStatus(facts, readingOf(facts, own));
}

void ExchangeDescriber::remember(const ExchangeFacts& facts) {
    const auto status = exchangeStatus(facts);
    if (!status) return;
    for (int i = 0; i < status->count; ++i) {
        const int byte = status->start + i;
        if (byte < 0 || byte >= static_cast<int>(m_status.size())) break;
        m_status[static_cast<size_t>(byte)] = status->bytes[static_cast<size_t>(i)];
    }
}

namespace {

// A right reply's meaning: one case for each kind of report.
void describeReport(ExchangeRecord& record, const DeckReport& report, StatusMemory& status) {
    std::visit(Overloaded{
                   [](const std::monostate&) {},
                   [&](const ModelReport& model) {
                       record.model = model.text;
                       record.decoded = format("model %s (code %04x)", model.text.c_str(),
                                               static_cast<unsigned>(model.code));
                   },
                   [&](const TimecodeReport& time) {
                       record.timecode = time.text;
                       record.timeSource = timeSourceLogName(time.kind);
                       record.timecodeNotBcd = time.notBcd;
                       record.decoded =
                           format("%s %s", record.timeSource.c_str(), time.text.c_str());
                       if (time.notBcd) record.decoded += " (digits not BCD: no time code)";
                   },
                   [&](const StatusReport& run) {
                       std::vector<std::string> set;
                       for (int i = 0; i < run.count; ++i) {
                           const int byte = run.start + i;
                           if (byte < 0 || byte >= static_cast<int>(status.size())) break;
                           const uint8_t now = run.bytes[static_cast<size_t>(i)];
                           const uint8_t before = status[static_cast<size_t>(byte)];
                           for (int bit = 0; bit < 8; ++bit) {
                               const auto mask = static_cast<uint8_t>(1U << bit);
                               if ((now & mask) != 0) set.push_back(statusBitName(byte, bit));
                               if (((now ^ before) & mask) != 0)
                                   record.statusChanged.push_back(((now & mask) != 0 ? "+" : "-") +
                                                                  statusBitName(byte, bit));
                           }
                           status[static_cast<size_t>(byte)] = now;
                       }
                       std::vector<uint8_t> bytes(run.bytes.begin(), run.bytes.begin() + run.count);
                       record.decoded = format("status bytes %d-%d: %s; set: %s", run.start,
                                               run.start + run.count - 1, spacedHex(bytes).c_str(),
                                               joined(set, ", ").c_str());
                       if (!record.statusChanged.empty())
                           record.decoded += "; changed: " + joined(record.statusChanged, ", ");
                   },
                   [&](const SenseReport& sense) { record.decoded = senseText(sense); },
               },
               report);
}

} // namespace

ExchangeRecord ExchangeDescriber::describeWith(const ExchangeFacts& facts, StatusMemory& status) {
    ExchangeRecord record;
    record.wallClockMs = facts.wallClockMs;
    record.origin = facts.origin;
    record.source = std::string(facts.path);
    record.command = recordCommandName(facts.sent);
    record.sent.assign(facts.sent.begin(), facts.sent.end());
    record.reply.assign(facts.reply.begin(), facts.reply.end());
    record.roundTripUs = facts.roundTripUs;
    record.replyExpected = facts.expected;
    std::optional<ReplyReading> own;
    const ReplyReading& reading = readingOf(facts, own);
    const Outcome outcome = outcomeOf(facts, reading);
    record.outcome = outcome;
    // Only a reply that came can be late; a silent deck waited out the deadline.
    record.overBudget = !facts.reply.empty() && facts.roundTripUs > kReplyBudgetUs;

    const Bytes reply = facts.reply;
    switch (outcome) {
    case Outcome::BadChecksum:
    case Outcome::UnexpectedReply:
        record.decoded = std::string(record.outcome.word()) + ": " + replyFaultText(reading, reply);
        return record;
    case Outcome::Ack: record.decoded = record.outcome.word(); return record;
    case Outcome::Nak:
        record.nakBits = nakBitNames(reply[2]);
        record.decoded =
            std::string(record.outcome.word()) + ": " +
            (record.nakBits.empty() ? std::string("no error bits") : joined(record.nakBits, ", "));
        return record;
    // The reply's own state says the rest, whatever else went wrong: a whole
    // reply is read even when the line went after it.
    case Outcome::Reply:
    case Outcome::NoReply:
    case Outcome::ShortReply:
    case Outcome::WriteFailed:
    case Outcome::LineLost:
    case Outcome::Cancelled: break;
    }
    if (facts.outcome == ReplyOutcome::Short)
        record.decoded =
            outcomeWord(Outcome::ShortReply) +
            format(": %d of %d bytes", static_cast<int>(facts.reply.size()), facts.expected);
    else if (facts.outcome == ReplyOutcome::Complete)
        describeReport(record, reading.report, status);
    return record;
}

} // namespace deckhand
