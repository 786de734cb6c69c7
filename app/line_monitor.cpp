// SPDX-License-Identifier: MIT
// The passive monitor: PARMRK marks undone, messages framed by their count
// nibble, paired by protocol order, timed and flagged.
#include "app/line_monitor.h"

#include "protocol/command_set.h"

#include <algorithm>

namespace deckhand {

namespace {

constexpr const char* kFlagNames[] = {
    "gap",           "over_budget", "nak_resent",
    "no_reply_10ms", "no_reply",    "reply_without_command",
    "bad_checksum",  "line_error",  "stray",
    "short",         "break",       "driver_counted_errors",
    "port_gone",
};

bool isNak(const std::vector<uint8_t>& bytes) {
    return bytes.size() >= 3 && bytes[0] == 0x11 && bytes[1] == 0x12;
}

Sender senderOfSide(TapSide side) {
    switch (side) {
    case TapSide::Controller: return Sender::Controller;
    case TapSide::Device: return Sender::Device;
    case TapSide::Merged: break;
    }
    return Sender::Unknown;
}

// Right after stray bytes a byte of a valid group may be more noise: it
// starts a message there only if some known message starts with it. Group 7
// replies carry any count (a status run of up to 16 bytes).
bool knownFirstByte(uint8_t first) {
    if ((first >> 4) == 0x7) return true;
    for (const CommandRow& row : commandSet())
        if (row.cmd1 == first) return true;
    return first == 0x12; // the device type reply
}

// Whether `reply` is the kind of message `command` brings back; a NAK or a
// command the command set does not know fits anything.
bool replyFits(const std::vector<uint8_t>& command, const std::vector<uint8_t>& reply) {
    if (reply.size() < 2 || isNak(reply)) return true;
    const CommandRow* row = commandRowFor(command);
    if (row == nullptr) return true;
    const uint8_t first = reply[0];
    switch (row->reply) {
    case ReplyExpected::None: return false;
    case ReplyExpected::Ack: return first == 0x10 && reply[1] == 0x01;
    case ReplyExpected::DeviceType: return first == 0x12 && reply[1] == 0x11;
    case ReplyExpected::TimeData: return (first >> 4) == 0x7 && reply[1] != 0x20;
    case ReplyExpected::StatusData: return (first >> 4) == 0x7 && reply[1] == 0x20;
    case ReplyExpected::SenseData: return (first >> 4) == 0x7 && reply[1] == row->replyCommand;
    }
    return true;
}

} // namespace

std::vector<std::string> monitorFlagNames(uint32_t flags) {
    std::vector<std::string> names;
    for (size_t bit = 0; bit < std::size(kFlagNames); ++bit)
        if ((flags & (1U << bit)) != 0) names.emplace_back(kFlagNames[bit]);
    return names;
}

const char* eventKindWord(MonitorEvent::Kind kind) {
    switch (kind) {
    case MonitorEvent::Kind::Exchange: return "exchange";
    case MonitorEvent::Kind::Command: return "command";
    case MonitorEvent::Kind::Reply: return "reply";
    case MonitorEvent::Kind::Stray: return "stray";
    case MonitorEvent::Kind::LineError: return "line error";
    case MonitorEvent::Kind::PortGone: return "port gone";
    }
    return "";
}

const char* eventDirection(const MonitorEvent& event) {
    if (event.kind == MonitorEvent::Kind::Exchange) return "both";
    switch (event.sender) {
    case Sender::Controller: return "controller";
    case Sender::Device: return "device";
    case Sender::Unknown: break;
    }
    return "";
}

Sender senderOfFirstByte(uint8_t first) {
    switch (first >> 4) {
    case 0x0:
    case 0x2:
    case 0x4:
    case 0x6: return Sender::Controller;
    case 0x1:
    case 0x7: return Sender::Device;
    default: return Sender::Unknown;
    }
}

void MarkDecoder::decode(Bytes raw, std::vector<Byte>& out) {
    for (const uint8_t b : raw) {
        switch (m_state) {
        case 0:
            if (b == 0xFF)
                m_state = 1;
            else
                out.push_back({b, false, false});
            break;
        case 1:
            if (b == 0xFF) {
                out.push_back({0xFF, false, false});
                m_state = 0;
            } else if (b == 0x00) {
                m_state = 2;
            } else {
                // Not a mark after all (a line without the doubling): both as heard.
                out.push_back({0xFF, false, false});
                out.push_back({b, false, false});
                m_state = 0;
            }
            break;
        default:
            // 0xFF 0x00 0x00 is a break, or a 00 byte with a parity or framing
            // error: the kernel marks both alike.
            out.push_back({b, true, b == 0x00});
            m_state = 0;
            break;
        }
    }
}

LineMonitor::LineMonitor(Options options, Sink sink)
    : m_options(std::move(options)), m_sink(std::move(sink)) {}

LineMonitor::Framer& LineMonitor::framer(TapSide side) {
    return m_framers[static_cast<size_t>(side)];
}

uint64_t LineMonitor::replyGraceUs() const {
    // One port keeps the line's order; two ports may be read far apart.
    return (m_options.merged ? kNoReplyShortUs : 2 * kNoReplyShortUs) + 2 * m_options.stampSlackUs;
}

int64_t LineMonitor::wallMs(uint64_t stampUs) const {
    return m_options.wallClockAtZeroMs + static_cast<int64_t>(stampUs / 1000);
}

void LineMonitor::feed(TapSide side, Bytes bytes, uint64_t stampUs) {
    tick(stampUs);
    Framer& f = framer(side);
    if (f.gone) return;
    f.decoded.clear();
    if (m_options.parmrk) {
        f.marks.decode(bytes, f.decoded);
    } else {
        for (const uint8_t b : bytes)
            f.decoded.push_back({b, false, false});
    }
    for (const MarkDecoder::Byte b : f.decoded)
        takeByte(side, f, b, stampUs);
}

void LineMonitor::takeByte(TapSide side, Framer& f, MarkDecoder::Byte b, uint64_t stampUs) {
    if (b.error) {
        MonitorEvent event;
        event.kind = MonitorEvent::Kind::LineError;
        event.side = side;
        event.sender = senderOfSide(side);
        event.bytes = {b.value};
        event.stampUs = stampUs;
        event.flags = kFlagLineError | (b.lineBreak ? kFlagBreak : 0U);
        event.note = b.lineBreak ? "break, or a 00 byte with a parity or framing error"
                                 : "parity or framing error";
        ++m_counts.lineErrors;
        deliver(event);
    }
    if (f.partial.bytes.empty()) {
        // A byte in error cannot be trusted to start a message.
        if (b.error) return;
        const Sender sender = senderOfFirstByte(b.value);
        const bool ofSide =
            side == TapSide::Merged ? sender != Sender::Unknown : sender == senderOfSide(side);
        const bool starts = ofSide && (f.stray.empty() || knownFirstByte(b.value));
        if (!starts) {
            if (f.stray.empty()) f.strayUs = stampUs;
            f.stray.push_back(b.value);
            if (f.stray.size() >= kMaxStrayRun) flushStray(side, f);
            return;
        }
        flushStray(side, f);
        f.partial.sender = sender;
        f.partial.firstUs = stampUs;
        f.partial.flags = 0;
        f.expected = static_cast<size_t>(messageLength(b.value));
    } else if (stampUs > f.lastByteUs + kMessageGapUs) {
        f.partial.flags |= kFlagGap;
    }
    if (b.error) f.partial.flags |= kFlagLineError;
    f.partial.bytes.push_back(b.value);
    f.lastByteUs = stampUs;
    if (f.partial.bytes.size() < f.expected) return;
    const Bytes body(f.partial.bytes.data(), f.partial.bytes.size() - 1);
    if (checksum(body) != f.partial.bytes.back()) f.partial.flags |= kFlagBadChecksum;
    f.partial.lastUs = stampUs;
    HeardMessage message = std::move(f.partial);
    f.partial = HeardMessage{};
    complete(std::move(message));
}

void LineMonitor::flushStray(TapSide side, Framer& f) {
    if (f.stray.empty()) return;
    MonitorEvent event;
    event.kind = MonitorEvent::Kind::Stray;
    event.side = side;
    event.sender = senderOfSide(side);
    event.bytes = std::move(f.stray);
    event.stampUs = f.strayUs;
    event.flags = kFlagStray;
    f.stray.clear();
    m_counts.strayBytes += event.bytes.size();
    deliver(event);
}

void LineMonitor::flushPartial(TapSide side, Framer& f) {
    flushStray(side, f);
    if (f.partial.bytes.empty()) return;
    HeardMessage message = std::move(f.partial);
    f.partial = HeardMessage{};
    message.flags |= kFlagShort;
    message.lastUs = f.lastByteUs;
    complete(std::move(message));
}

void LineMonitor::complete(HeardMessage message) {
    if ((message.flags & kFlagBadChecksum) != 0) ++m_counts.badChecksums;
    if (message.sender == Sender::Controller)
        commandHeard(std::move(message));
    else
        replyHeard(std::move(message));
}

void LineMonitor::commandHeard(HeardMessage command) {
    if (m_haveNak && command.bytes == m_nakedCommand && command.firstUs < m_nakEndUs + kNakResendUs)
        command.flags |= kFlagNakResent;
    m_haveNak = false;
    // A reply heard first (two ports stamp apart) answers this command if
    // the stamps' slack allows it; one heard well before answered nothing.
    const uint64_t slack = replyGraceUs();
    while (!m_replies.empty()) {
        HeardMessage reply = std::move(m_replies.front());
        m_replies.pop_front();
        if (reply.firstUs + slack >= command.lastUs) {
            pair(std::move(command), std::move(reply));
            return;
        }
        replyAlone(std::move(reply));
    }
    if (m_commands.size() >= kMaxWaiting) {
        HeardMessage oldest = std::move(m_commands.front());
        m_commands.pop_front();
        commandAlone(std::move(oldest), kFlagNoReply10ms);
    }
    m_commands.push_back(std::move(command));
}

void LineMonitor::replyHeard(HeardMessage reply) {
    const uint64_t slack = m_options.stampSlackUs;
    // The oldest command waiting is answered first, unless the reply cannot
    // be its answer but is a later one's; or, on one merged port where the
    // stamps keep the line's order, the controller sent again 10 ms after a
    // command without a reply and so gave that one up. Across two ports one
    // port's bytes may be read late, so there the order alone decides.
    while (m_commands.size() >= 2) {
        const HeardMessage& first = m_commands[0];
        const HeardMessage& next = m_commands[1];
        const bool notFirsts =
            !replyFits(first.bytes, reply.bytes) &&
            std::any_of(m_commands.begin() + 1, m_commands.end(), [&](const HeardMessage& later) {
                return replyFits(later.bytes, reply.bytes);
            });
        const bool givenUp = m_options.merged &&
                             next.firstUs >= first.lastUs + kNoReplyShortUs + slack &&
                             next.lastUs <= reply.firstUs + slack;
        if (!notFirsts && !givenUp) break;
        HeardMessage abandoned = std::move(m_commands.front());
        m_commands.pop_front();
        commandAlone(std::move(abandoned), kFlagNoReply10ms);
    }
    if (!m_commands.empty()) {
        HeardMessage command = std::move(m_commands.front());
        m_commands.pop_front();
        pair(std::move(command), std::move(reply));
        return;
    }
    if (m_replies.size() >= kMaxWaiting) {
        replyAlone(std::move(m_replies.front()));
        m_replies.pop_front();
    }
    m_replies.push_back(std::move(reply));
}

void LineMonitor::pair(HeardMessage command, HeardMessage reply) {
    MonitorEvent event;
    event.kind = MonitorEvent::Kind::Exchange;
    event.latencyUs = static_cast<int64_t>(reply.firstUs) - static_cast<int64_t>(command.lastUs);
    event.latencyLastUs = static_cast<int64_t>(reply.lastUs) - static_cast<int64_t>(command.lastUs);
    event.flags = command.flags | reply.flags;
    if (event.latencyUs > static_cast<int64_t>(kReplyBudgetUs)) event.flags |= kFlagOverBudget;
    if (event.latencyUs > static_cast<int64_t>(kNoReplyShortUs)) event.flags |= kFlagNoReply10ms;
    event.stampUs = reply.lastUs;
    if (isNak(reply.bytes)) {
        m_haveNak = true;
        m_nakedCommand = command.bytes;
        m_nakEndUs = reply.lastUs;
    }
    const bool shortReply = (reply.flags & kFlagShort) != 0;
    ExchangeFacts facts;
    facts.wallClockMs = wallMs(command.firstUs);
    facts.origin = "tap";
    facts.path = m_options.source;
    facts.sent = command.bytes;
    facts.reply = reply.bytes;
    facts.outcome = shortReply ? ReplyOutcome::Short : ReplyOutcome::Complete;
    facts.expected = messageLength(reply.bytes[0]);
    facts.roundTripUs = static_cast<uint64_t>(std::max<int64_t>(0, event.latencyLastUs));
    event.record = m_describer.describe(facts);
    // Late is the first byte's matter here, as the flags say.
    event.record.overBudget = (event.flags & kFlagOverBudget) != 0;
    event.command = std::move(command);
    event.reply = std::move(reply);
    ++m_counts.exchanges;
    deliver(event);
}

void LineMonitor::commandAlone(HeardMessage command, uint32_t flags) {
    MonitorEvent event;
    event.kind = MonitorEvent::Kind::Command;
    event.sender = Sender::Controller;
    event.flags = command.flags | flags;
    event.stampUs = command.lastUs;
    ExchangeFacts facts;
    facts.wallClockMs = wallMs(command.firstUs);
    facts.origin = "tap";
    facts.path = m_options.source;
    facts.sent = command.bytes;
    facts.outcome = ReplyOutcome::Silent;
    event.record = m_describer.describe(facts);
    event.command = std::move(command);
    ++m_counts.commandsAlone;
    deliver(event);
}

void LineMonitor::replyAlone(HeardMessage reply) {
    MonitorEvent event;
    event.kind = MonitorEvent::Kind::Reply;
    event.sender = Sender::Device;
    event.flags = reply.flags | kFlagReplyNoCommand;
    event.stampUs = reply.lastUs;
    ExchangeFacts facts;
    facts.wallClockMs = wallMs(reply.firstUs);
    facts.origin = "tap";
    facts.path = m_options.source;
    facts.reply = reply.bytes;
    facts.outcome = (reply.flags & kFlagShort) != 0 ? ReplyOutcome::Short : ReplyOutcome::Complete;
    facts.expected = messageLength(reply.bytes[0]);
    event.record = m_describer.describe(facts);
    event.reply = std::move(reply);
    ++m_counts.repliesAlone;
    deliver(event);
}

void LineMonitor::deliver(MonitorEvent& event) {
    if (m_sink) m_sink(event);
}

void LineMonitor::tick(uint64_t nowUs) {
    for (size_t i = 0; i < m_framers.size(); ++i) {
        Framer& f = m_framers[i];
        const auto side = static_cast<TapSide>(i);
        if (!f.partial.bytes.empty() && nowUs > f.lastByteUs + kPartialGiveUpUs)
            flushPartial(side, f);
        if (!f.stray.empty() && nowUs > f.strayUs + kMessageGapUs) flushStray(side, f);
    }
    const uint64_t grace = replyGraceUs();
    while (!m_replies.empty() && nowUs > m_replies.front().lastUs + grace) {
        HeardMessage reply = std::move(m_replies.front());
        m_replies.pop_front();
        replyAlone(std::move(reply));
    }
    const uint64_t giveUp = kNoReplyLongUs + m_options.stampSlackUs;
    while (!m_commands.empty() && nowUs > m_commands.front().lastUs + giveUp) {
        HeardMessage command = std::move(m_commands.front());
        m_commands.pop_front();
        commandAlone(std::move(command), kFlagNoReply10ms | kFlagNoReply);
    }
}

uint64_t LineMonitor::nextDeadline() const {
    uint64_t soonest = 0;
    auto consider = [&](uint64_t at) {
        if (soonest == 0 || at < soonest) soonest = at;
    };
    for (const Framer& f : m_framers) {
        if (!f.partial.bytes.empty()) consider(f.lastByteUs + kPartialGiveUpUs + 1);
        if (!f.stray.empty()) consider(f.strayUs + kMessageGapUs + 1);
    }
    if (!m_replies.empty()) consider(m_replies.front().lastUs + replyGraceUs() + 1);
    if (!m_commands.empty())
        consider(m_commands.front().lastUs + kNoReplyLongUs + m_options.stampSlackUs + 1);
    return soonest;
}

void LineMonitor::portGone(TapSide side, uint64_t stampUs, const std::string& reason) {
    Framer& f = framer(side);
    if (f.gone) return;
    flushPartial(side, f);
    f.gone = true;
    MonitorEvent event;
    event.kind = MonitorEvent::Kind::PortGone;
    event.side = side;
    event.sender = senderOfSide(side);
    event.stampUs = stampUs;
    event.flags = kFlagPortGone;
    event.note = reason;
    deliver(event);
}

void LineMonitor::driverCounted(TapSide side, uint64_t stampUs, const std::string& what) {
    MonitorEvent event;
    event.kind = MonitorEvent::Kind::LineError;
    event.side = side;
    event.sender = senderOfSide(side);
    event.stampUs = stampUs;
    event.flags = kFlagLineError | kFlagDriverCounters;
    event.note = what;
    ++m_counts.lineErrors;
    deliver(event);
}

void LineMonitor::finish(uint64_t nowUs) {
    tick(nowUs);
    for (size_t i = 0; i < m_framers.size(); ++i)
        flushPartial(static_cast<TapSide>(i), m_framers[i]);
    while (!m_replies.empty()) {
        HeardMessage reply = std::move(m_replies.front());
        m_replies.pop_front();
        replyAlone(std::move(reply));
    }
    while (!m_commands.empty()) {
        HeardMessage command = std::move(m_commands.front());
        m_commands.pop_front();
        const uint32_t flags = nowUs > command.lastUs + kNoReplyShortUs ? kFlagNoReply10ms : 0U;
        commandAlone(std::move(command), flags);
    }
}

} // namespace deckhand
