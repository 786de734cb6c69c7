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

std::string joined(const std::vector<std::string>& names, const char* separator) {
    std::string text;
    for (const std::string& name : names) {
        if (!text.empty()) text += separator;
        text += name;
    }
    return text;
}

bool isUserBits(uint8_t kind) {
    return kind == 0x05 || kind == 0x07 || kind == 0x09 || kind == 0x15 || kind == 0x17;
}

} // namespace

const char* timeDataSource(uint8_t kind) {
    switch (kind) {
    case 0x00: return "timer 1";
    case 0x01: return "timer 2";
    case 0x04: return "LTC";
    case 0x05: return "LTC user bits";
    case 0x06: return "VITC";
    case 0x07: return "VITC user bits";
    case 0x08: return "generator";
    case 0x09: return "generator user bits";
    case 0x14: return "LTC";
    case 0x15: return "LTC user bits";
    case 0x16: return "VITC";
    case 0x17: return "VITC user bits";
    default: return "";
    }
}

namespace {

constexpr const char* kBadChecksum = "bad checksum";
constexpr const char* kUnexpectedReply = "unexpected reply";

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

const char* replyFault(Bytes sent, Bytes reply) {
    if (reply.empty()) return nullptr;
    if (checksum(reply.first(reply.size() - 1)) != reply.back()) return kBadChecksum;
    if (missingKind(sent, reply) != nullptr) return kUnexpectedReply;
    return nullptr;
}

std::string replyFaultText(Bytes sent, Bytes reply) {
    const char* fault = replyFault(sent, reply);
    if (fault == kBadChecksum)
        return format("checksum should be %02x, not %02x",
                      static_cast<unsigned>(checksum(reply.first(reply.size() - 1))),
                      static_cast<unsigned>(reply.back()));
    if (fault == kUnexpectedReply) return format("expected %s or a nak", missingKind(sent, reply));
    return {};
}

const char* outcomeWord(const ExchangeFacts& facts) {
    if (facts.cancelled) return "cancelled";
    if (facts.lineLost) return "line lost";
    if (facts.writeFailed) return "write failed";
    if (facts.outcome == ReplyOutcome::Silent) return "no reply";
    if (facts.outcome == ReplyOutcome::Short) return "short reply";
    const char* fault = replyFault(facts.sent, facts.reply);
    if (fault == kBadChecksum) return fault;
    const std::string_view mark = replyMark(facts.reply);
    if (mark == "  (Ack)" && fault == nullptr) return "ack";
    if (mark == "  (Nak)") return "nak";
    return fault != nullptr ? fault : "reply";
}

void ExchangeObserver::exchangedFacts(const ExchangeFacts& facts, const StatusMemory& before) {
    StatusMemory status = before;
    exchanged(ExchangeDescriber::describeWith(facts, status));
}

std::optional<StatusReport> exchangeStatus(const ExchangeFacts& facts) {
    if (facts.outcome != ReplyOutcome::Complete) return std::nullopt;
    // Only a right reply's status bytes are taken as the deck's.
    const std::string_view word = outcomeWord(facts);
    if (word != "reply" || classifyReply(facts.reply) != ReplyKind::StatusData) return std::nullopt;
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
    record.outcome = outcomeWord(facts);
    // Only a reply that came can be late; a silent deck waited out the deadline.
    record.overBudget = !facts.reply.empty() && facts.roundTripUs > kReplyBudgetUs;

    if (facts.outcome == ReplyOutcome::Short) {
        record.decoded = format("short reply: %d of %d bytes", static_cast<int>(facts.reply.size()),
                                facts.expected);
        return record;
    }
    if (facts.outcome != ReplyOutcome::Complete) return record;

    const Bytes reply = facts.reply;
    if (record.outcome == std::string_view(kBadChecksum) ||
        record.outcome == std::string_view(kUnexpectedReply)) {
        record.decoded = record.outcome + ": " + replyFaultText(facts.sent, reply);
        return record;
    }
    if (record.outcome == std::string_view("ack")) {
        record.decoded = "ack";
        return record;
    }
    if (record.outcome == std::string_view("nak")) {
        record.nakBits = nakBitNames(reply[2]);
        record.decoded = "nak: " + (record.nakBits.empty() ? std::string("no error bits")
                                                           : joined(record.nakBits, ", "));
        return record;
    }
    const DeckReport report = decodeReply(reply, facts.sent);
    if (const auto* model = std::get_if<ModelReport>(&report)) {
        record.model = model->text;
        record.decoded =
            format("model %s (code %04x)", model->text.c_str(), static_cast<unsigned>(model->code));
    } else if (const auto* time = std::get_if<TimecodeReport>(&report)) {
        record.timecode = time->text;
        record.timeSource = timeDataSource(time->kind);
        record.decoded = format("%s %s", record.timeSource.c_str(), time->text.c_str());
    } else if (const auto* run = std::get_if<StatusReport>(&report)) {
        std::vector<std::string> set;
        for (int i = 0; i < run->count; ++i) {
            const int byte = run->start + i;
            if (byte < 0 || byte >= static_cast<int>(status.size())) break;
            const uint8_t now = run->bytes[static_cast<size_t>(i)];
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
        std::vector<uint8_t> bytes(run->bytes.begin(), run->bytes.begin() + run->count);
        record.decoded =
            format("status bytes %d-%d: %s; set: %s", run->start, run->start + run->count - 1,
                   spacedHex(bytes).c_str(), joined(set, ", ").c_str());
        if (!record.statusChanged.empty())
            record.decoded += "; changed: " + joined(record.statusChanged, ", ");
    } else if (reply.size() >= 6 && reply[0] == 0x74 && timeDataSource(reply[1])[0] != '\0') {
        // Time data the panel does not show: timers, the generator, user bits.
        record.timeSource = timeDataSource(reply[1]);
        if (isUserBits(reply[1])) {
            record.decoded = format("%s %02x %02x %02x %02x", record.timeSource.c_str(), reply[5],
                                    reply[4], reply[3], reply[2]);
        } else {
            record.timecode = timecodeText(reply[2], reply[3], reply[4], reply[5]);
            record.decoded = record.timeSource + " " + record.timecode;
        }
    }
    return record;
}

} // namespace deckhand
