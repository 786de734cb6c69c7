// SPDX-License-Identifier: MIT
// Turning an exchange's facts into a record: outcome, meaning and changes.
#include "app/exchange_observer.h"

#include "protocol/bit_names.h"
#include "protocol/command_set.h"
#include "protocol/decode.h"
#include "protocol/format.h"

#include <string_view>

namespace deckhand {

namespace {

bool isNakReply(Bytes reply) {
    return reply.size() >= 2 && reply[0] == 0x11 && reply[1] == 0x12;
}

// The kind the command set says `sent` brings back, in words; nullptr when
// `reply` is of that kind (or the command is not known).
const char* missingKind(Bytes sent, Bytes reply) {
    const CommandRow* row = commandRowFor(sent);
    if (row == nullptr || reply.size() < 2 || isNakReply(reply)) return nullptr;
    const bool sense = (reply[0] & 0xF0U) == 0x70;
    switch (row->reply) {
    case ReplyExpected::None: return nullptr;
    case ReplyExpected::Ack: return reply[0] == 0x10 && reply[1] == 0x01 ? nullptr : "an ack";
    case ReplyExpected::DeviceType:
        return reply[0] == 0x12 && reply[1] == 0x11 ? nullptr : "a device type reply";
    case ReplyExpected::TimeData: return sense && reply[1] < 0x20 ? nullptr : "time data";
    case ReplyExpected::StatusData: return sense && reply[1] == 0x20 ? nullptr : "status data";
    case ReplyExpected::SenseData:
        return sense && reply[1] == row->replyCommand ? nullptr : "sense data";
    }
    return nullptr;
}

} // namespace

std::optional<Outcome> replyFault(Bytes sent, Bytes reply) {
    if (reply.empty()) return std::nullopt;
    if (checksum(reply.first(reply.size() - 1)) != reply.back()) return Outcome::BadChecksum;
    if (missingKind(sent, reply) != nullptr) return Outcome::UnexpectedReply;
    return std::nullopt;
}

std::string replyFaultText(Bytes sent, Bytes reply) {
    const auto fault = replyFault(sent, reply);
    if (fault == Outcome::BadChecksum)
        return format("checksum should be %02x, not %02x",
                      static_cast<unsigned>(checksum(reply.first(reply.size() - 1))),
                      static_cast<unsigned>(reply.back()));
    if (fault == Outcome::UnexpectedReply)
        return format("expected %s or a nak", missingKind(sent, reply));
    return {};
}

Outcome outcomeOf(const ExchangeFacts& facts) {
    if (facts.cancelled) return Outcome::Cancelled;
    if (facts.lineLost) return Outcome::LineLost;
    if (facts.writeFailed) return Outcome::WriteFailed;
    if (facts.outcome == ReplyOutcome::Silent) return Outcome::NoReply;
    if (facts.outcome == ReplyOutcome::Short) return Outcome::ShortReply;
    const auto fault = replyFault(facts.sent, facts.reply);
    if (fault == Outcome::BadChecksum) return *fault;
    const ReplyMark mark = replyMarkOf(facts.reply);
    if (mark == ReplyMark::Ack && !fault) return Outcome::Ack;
    if (mark == ReplyMark::Nak) return Outcome::Nak;
    return fault.value_or(Outcome::Reply);
}

const char* outcomeWord(const ExchangeFacts& facts) {
    return outcomeWord(outcomeOf(facts));
}

void ExchangeObserver::exchangedFacts(const ExchangeFacts& facts, const StatusMemory& before) {
    StatusMemory status = before;
    exchanged(ExchangeDescriber::describeWith(facts, status));
}

std::optional<StatusReport> exchangeStatus(const ExchangeFacts& facts) {
    if (facts.outcome != ReplyOutcome::Complete) return std::nullopt;
    // Only a right reply's status bytes are taken as the deck's.
    if (outcomeOf(facts) != Outcome::Reply || classifyReply(facts.reply) != ReplyKind::StatusData)
        return std::nullopt;
    return decodeStatus(facts.reply, facts.sent);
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
                   // The log has never put words to other sense returns.
                   [](const SenseReport&) {},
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
    const Outcome outcome = outcomeOf(facts);
    record.outcome = outcomeWord(outcome);
    // Only a reply that came can be late; a silent deck waited out the deadline.
    record.overBudget = !facts.reply.empty() && facts.roundTripUs > kReplyBudgetUs;

    const Bytes reply = facts.reply;
    switch (outcome) {
    case Outcome::BadChecksum:
    case Outcome::UnexpectedReply:
        record.decoded = record.outcome + ": " + replyFaultText(facts.sent, reply);
        return record;
    case Outcome::Ack: record.decoded = record.outcome; return record;
    case Outcome::Nak:
        record.nakBits = nakBitNames(reply[2]);
        record.decoded =
            record.outcome + ": " +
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
        describeReport(record, decodeReply(reply, facts.sent), status);
    return record;
}

} // namespace deckhand
