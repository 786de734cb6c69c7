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

// Whether `reply` may answer `command`: a command cut short is answered by
// a NAK alone (the deck never had all of it), any other as its row says.
bool mayAnswer(const HeardMessage& command, const HeardMessage& reply) {
    if ((command.flags & kFlagShort) != 0) return isNak(reply.bytes);
    return replyFits(command.bytes, reply.bytes);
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
    // A reply framed before this command (its port was read first, or this
    // command waited in its framer) answers it only if heard after it.
    for (auto it = m_replies.begin(); it != m_replies.end(); ++it) {
        if (it->firstUs < command.lastUs || !mayAnswer(command, *it)) continue;
        HeardMessage reply = std::move(*it);
        m_replies.erase(it);
        pair(std::move(command), std::move(reply), 0);
        return;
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
    const uint64_t deadline = kNoReplyLongUs + slack;
    // The commands this reply may answer: heard before it, not past the
    // reply deadline, expecting its kind.
    std::vector<size_t> fits;
    for (size_t i = 0; i < m_commands.size(); ++i) {
        const HeardMessage& command = m_commands[i];
        if (command.lastUs > reply.firstUs || reply.firstUs > command.lastUs + deadline) continue;
        if (mayAnswer(command, reply)) fits.push_back(i);
    }
    // A command the controller followed with another over 10 ms later was
    // given up by it. (Two ports are read controller first, so their stamps
    // keep the line's order within the stamps' uncertainty.)
    while (fits.size() >= 2) {
        const HeardMessage& first = m_commands[fits[0]];
        const HeardMessage& next = m_commands[fits[0] + 1];
        if (next.firstUs < first.lastUs + kNoReplyShortUs + slack) break;
        fits.erase(fits.begin());
    }
    if (fits.empty()) {
        // Perhaps an answer to a command still being framed, or read late
        // on the other port: held a little, then reported alone.
        if (m_replies.size() >= kMaxWaiting) {
            replyAlone(std::move(m_replies.front()));
            m_replies.pop_front();
        }
        m_replies.push_back(std::move(reply));
        return;
    }
    // Replies come in the order of the commands: the oldest that fits is
    // answered, and those before it never will be.
    const uint32_t guess = fits.size() >= 2 ? kFlagGuess : 0U;
    for (size_t i = 0; i < fits[0]; ++i) {
        HeardMessage abandoned = std::move(m_commands.front());
        m_commands.pop_front();
        commandAlone(std::move(abandoned), kFlagNoReply10ms);
    }
    HeardMessage command = std::move(m_commands.front());
    m_commands.pop_front();
    pair(std::move(command), std::move(reply), guess);
}

void LineMonitor::pair(HeardMessage command, HeardMessage reply, uint32_t flags) {
    MonitorEvent event;
    event.kind = MonitorEvent::Kind::Exchange;
    // Never negative: a reply pairs only with a command heard before it.
    event.latencyUs = static_cast<int64_t>(reply.firstUs - command.lastUs);
    event.latencyLastUs = static_cast<int64_t>(reply.lastUs - command.lastUs);
    event.flags = command.flags | reply.flags | flags;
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
