// SPDX-License-Identifier: MIT
// The passive monitor's pairing: each reply matched to the command it
// answers in protocol order, timed and flagged, and the records made.
#include "app/line_monitor.h"

#include "protocol/reply_reading.h"

#include <algorithm>

namespace deckhand {

namespace {

// Whether `reply` may answer `command`: all but a reply of the wrong kind.
bool replyFits(const std::vector<uint8_t>& command, const std::vector<uint8_t>& reply) {
    return checkReplyKind(command, reply) != KindCheck::Wrong;
}

} // namespace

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
    ExchangeFacts facts = tapFacts(command.firstUs);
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
    ExchangeFacts facts = tapFacts(command.firstUs);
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
    ExchangeFacts facts = tapFacts(reply.firstUs);
    facts.reply = reply.bytes;
    facts.outcome = (reply.flags & kFlagShort) != 0 ? ReplyOutcome::Short : ReplyOutcome::Complete;
    facts.expected = messageLength(reply.bytes[0]);
    event.record = m_describer.describe(facts);
    event.reply = std::move(reply);
    ++m_counts.repliesAlone;
    deliver(event);
}

} // namespace deckhand
