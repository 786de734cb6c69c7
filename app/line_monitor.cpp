// SPDX-License-Identifier: MIT
// The passive monitor's framing: bytes taken per port, messages cut by their
// count nibble, stray bytes and line errors reported, and the time-outs.
#include "app/line_monitor.h"

#include "protocol/command_set.h"
#include "protocol/decode.h"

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

// Whether a message found inside a damaged one is one the command set or
// the deck's replies know, by its first two bytes: data bytes (a time code
// of zeros, say) often sum right by chance, rarely also name a message.
bool knownMessage(uint8_t first, uint8_t second) {
    switch (first) {
    case 0x10: return second == 0x01;
    case 0x11: return second == 0x12;
    case 0x12: return second == 0x11;
    default: break;
    }
    if ((first >> 4) == 0x7) {
        if (second == 0x20 || timeSource(second) != nullptr) return true;
        for (const CommandRow& row : commandSet())
            if (row.reply == ReplyExpected::SenseData && row.replyCommand == second) return true;
        return false;
    }
    const uint8_t pair[] = {first, second};
    return commandRowFor(Bytes(pair, 2)) != nullptr;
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
    f.held.push_back(HeldByte{b.value, b.error, stampUs});
    f.lastByteUs = stampUs;
    frame(side, f, false);
}

bool LineMonitor::canStart(TapSide side, const HeldByte& b, bool afterStray) const {
    // A byte in error cannot be trusted to start a message.
    if (b.error) return false;
    const Sender sender = senderOfFirstByte(b.value);
    const bool ofSide =
        side == TapSide::Merged ? sender != Sender::Unknown : sender == senderOfSide(side);
    return ofSide && (!afterStray || knownFirstByte(b.value));
}

void LineMonitor::frame(TapSide side, Framer& f, bool closed) {
    const uint64_t silence = silenceUs();
    // How many held bytes from `from` follow one another with no silence
    // between them, up to `limit`.
    auto unbroken = [&](size_t from, size_t limit) {
        size_t n = 1;
        while (n < limit && from + n < f.held.size() &&
               f.held[from + n].us <= f.held[from + n - 1].us + silence)
            ++n;
        return n;
    };
    // On a merged port, whether the byte after a message starts one from
    // the other end: the line has turned there.
    auto turns = [&](uint8_t first, uint8_t next) {
        const Sender after = senderOfFirstByte(next);
        return side == TapSide::Merged && after != Sender::Unknown &&
               after != senderOfFirstByte(first);
    };
    auto sumsRight = [&](size_t from, size_t length) {
        uint8_t sum = 0;
        for (size_t i = from; i + 1 < from + length; ++i)
            sum = static_cast<uint8_t>(sum + f.held[i].value);
        return sum == f.held[from + length - 1].value;
    };
    while (!f.held.empty()) {
        if (f.held.front().error) {
            // Already reported as a line error; it starts nothing.
            f.held.pop_front();
            continue;
        }
        const bool afterStray = !f.stray.empty();
        if (!canStart(side, f.held.front(), afterStray)) {
            strayByte(side, f, f.held.front());
            f.held.pop_front();
            continue;
        }
        // Right after stray bytes a message no table knows is taken only
        // whole and summing right: damaged, its first byte is more noise.
        const bool doubtful =
            afterStray && f.held.size() >= 2 && !knownMessage(f.held[0].value, f.held[1].value);
        const auto length = static_cast<size_t>(messageLength(f.held.front().value));
        const size_t run = unbroken(0, length);
        const bool whole = run == length;
        if (!whole && run == f.held.size() && !closed) return; // the rest may come
        if (whole && sumsRight(0, length)) {
            emitHeld(side, f, length, 0);
            continue;
        }
        // Damaged: cut short by a silence, or a bad checksum. Its first byte
        // may have been noise before a good message: look for one starting
        // inside it, and wait when a candidate needs bytes not heard yet.
        bool waiting = false;
        size_t good = 0;
        const bool outerKnown = run >= 2 && knownMessage(f.held[0].value, f.held[1].value);
        for (size_t k = 1; k < run && good == 0 && !waiting; ++k) {
            if (!canStart(side, f.held[k], true)) continue;
            const auto needed = static_cast<size_t>(messageLength(f.held[k].value));
            const size_t have = unbroken(k, needed);
            if (have < needed) {
                waiting = k + have == f.held.size() && !closed;
                continue;
            }
            if (!sumsRight(k, needed)) continue;
            if (knownMessage(f.held[k].value, f.held[k + 1].value)) {
                good = k;
                continue;
            }
            // One no table knows is taken only inside a message no table
            // knows either (noise, not a known message with its data cut),
            // and only where a silence (or the line turning) ends it.
            if (outerKnown) continue;
            if (k + needed == f.held.size()) {
                if (closed)
                    good = k;
                else
                    waiting = true;
            } else if (f.held[k + needed].us > f.held[k + needed - 1].us + silence ||
                       turns(f.held[k].value, f.held[k + needed].value)) {
                good = k;
            }
        }
        if (waiting) return;
        if (good == 0 && doubtful) good = 1;
        if (good == 0) {
            emitHeld(side, f, run, whole ? kFlagBadChecksum : kFlagShort);
            continue;
        }
        for (size_t i = 0; i < good; ++i) {
            strayByte(side, f, f.held.front());
            f.held.pop_front();
        }
    }
}

void LineMonitor::strayByte(TapSide side, Framer& f, const HeldByte& b) {
    if (f.stray.empty()) f.strayUs = b.us;
    f.stray.push_back(b.value);
    if (f.stray.size() >= kMaxStrayRun) flushStray(side, f);
}

void LineMonitor::emitHeld(TapSide side, Framer& f, size_t count, uint32_t flags) {
    flushStray(side, f);
    HeardMessage message;
    message.sender =
        side == TapSide::Merged ? senderOfFirstByte(f.held.front().value) : senderOfSide(side);
    message.firstUs = f.held.front().us;
    message.flags = flags;
    message.bytes.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const HeldByte& b = f.held[i];
        if (b.error) message.flags |= kFlagLineError;
        if (i > 0 && b.us > f.held[i - 1].us + kMessageGapUs) message.flags |= kFlagGap;
        message.bytes.push_back(b.value);
    }
    message.lastUs = f.held[count - 1].us;
    f.held.erase(f.held.begin(), f.held.begin() + static_cast<std::ptrdiff_t>(count));
    // On two ports a message heard on one ends what the other holds from
    // before it: the line has turned (the controller waits for the reply,
    // the deck answers only once a command is whole).
    if (side != TapSide::Merged && !m_settling) {
        const TapSide other = side == TapSide::Controller ? TapSide::Device : TapSide::Controller;
        Framer& o = framer(other);
        if (!o.held.empty() && o.lastByteUs <= message.firstUs) {
            m_settling = true;
            frame(other, o, true);
            m_settling = false;
        }
    }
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
    frame(side, f, true);
    flushStray(side, f);
}

void LineMonitor::deliver(MonitorEvent& event) {
    if (m_sink) m_sink(event);
}

void LineMonitor::tick(uint64_t nowUs) {
    for (size_t i = 0; i < m_framers.size(); ++i) {
        Framer& f = m_framers[i];
        const auto side = static_cast<TapSide>(i);
        if (!f.held.empty() && nowUs > f.lastByteUs + silenceUs()) frame(side, f, true);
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
        if (!f.held.empty()) consider(f.lastByteUs + silenceUs() + 1);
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
