// SPDX-License-Identifier: MIT
// The passive monitor's framing: bytes taken per port, messages cut by their
// count nibble, stray bytes and line errors reported, and the time-outs.
#include "app/line_monitor.h"

#include "protocol/command_set.h"

namespace deckhand {

namespace {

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

} // namespace

LineMonitor::LineMonitor(Options options, Sink sink)
    : m_options(std::move(options)), m_sink(std::move(sink)) {}

LineMonitor::Framer& LineMonitor::framer(TapSide side) {
    return m_framers[static_cast<size_t>(side)];
}

uint64_t LineMonitor::replyGraceUs() const {
    // One port keeps the line's order; two ports may be read far apart.
    return (m_options.merged ? kNoReplyShortUs : 2 * kNoReplyShortUs) + 2 * m_options.stampSlackUs;
}

ExchangeFacts LineMonitor::tapFacts(uint64_t firstUs) const {
    ExchangeFacts facts;
    facts.wallClockMs = m_options.wallClockAtZeroMs + static_cast<int64_t>(firstUs / 1000);
    facts.origin = RecordOrigin::Tap;
    facts.path = m_options.source;
    return facts;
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
