// SPDX-License-Identifier: MIT
// Watching the controller's exchanges: the observer it hands each one to, and
// the describer that turns what the line reported into an ExchangeRecord.
#pragma once

#include "app/exchange_record.h"
#include "protocol/decode.h"
#include "protocol/messages.h"
#include "protocol/reply_reading.h"
#include "serial/exchange.h"

#include <array>
#include <cstdint>
#include <optional>

namespace deckhand {

struct ExchangeFacts;

// The status bytes 0..15 as the last status replies left them.
using StatusMemory = std::array<uint8_t, 16>;

// Told of every exchange the controller runs, a click's or a poll step's,
// after the panel and the log have shown it. Runs on the controller's thread.
class ExchangeObserver {
public:
    virtual ~ExchangeObserver() = default;
    virtual void exchanged(const ExchangeRecord& record) = 0;
    // The exchange as the controller saw it, with the status bytes remembered
    // before it. An observer that keeps the facts and makes texts only when
    // they are shown overrides this; by default the record is made here
    // (ExchangeDescriber::describeWith) and handed to exchanged() above.
    virtual void exchangedFacts(const ExchangeFacts& facts, const StatusMemory& before);
};

// What one exchange did on the line, as the controller saw it.
struct ExchangeFacts {
    int64_t wallClockMs = 0;
    RecordOrigin origin;
    std::string_view path;
    Bytes sent;
    Bytes reply; // the bytes read, whole or not
    bool writeFailed = false;
    bool lineLost = false;
    bool cancelled = false; // abandoned by a close before its reply ended
    ReplyOutcome outcome = ReplyOutcome::Silent;
    int expected = 0; // bytes the reply's first byte announced
    uint64_t roundTripUs = 0;
    // The reply read once where it came in; nullptr for facts made without
    // it (a row of the log described again), which are read when asked.
    const ReplyReading* reading = nullptr;
};

// The reading of `facts`: its own, or one made into `own` from its bytes.
const ReplyReading& readingOf(const ExchangeFacts& facts, std::optional<ReplyReading>& own);
// The reading the facts' bytes give: readReply(sent, reply, outcome Complete).
ReplyReading readFacts(const ExchangeFacts& facts);

// Fills records from facts; remembers the status bytes of the last status
// reply, so that each record says which bits changed since.
class ExchangeDescriber {
public:
    ExchangeRecord describe(const ExchangeFacts& facts) { return describeWith(facts, m_status); }
    // The record describe() makes with `status` as the remembered bytes, which
    // it updates the same way: an exchange kept as facts with the status
    // before it is described again exactly.
    static ExchangeRecord describeWith(const ExchangeFacts& facts, StatusMemory& status);
    // What describe() does to the remembered bytes, without making a record.
    void remember(const ExchangeFacts& facts);
    const StatusMemory& status() const { return m_status; }
    // Forgets the remembered status (all bits clear), as after a close.
    void forgetStatus() { m_status.fill(0); }

private:
    StatusMemory m_status{};
};

// The status run of an exchange that describe() reads as a status reply (a
// whole reply, neither ack nor nak, of the status kind); nothing otherwise.
std::optional<StatusReport> exchangeStatus(const ExchangeFacts& facts);
std::optional<StatusReport> exchangeStatus(const ExchangeFacts& facts, const ReplyReading& reading);

// How an exchange ended, in this order of precedence: cancelled, line lost,
// write failed, no reply, short reply, bad checksum, ack, nak, unexpected
// reply, reply.
Outcome outcomeOf(const ExchangeFacts& facts);
// outcomeWord(outcomeOf(facts)).
const char* outcomeWord(const ExchangeFacts& facts);

// How an exchange ended, from its facts and their reading.
Outcome outcomeOf(const ExchangeFacts& facts, const ReplyReading& reading);

// What is wrong with a whole reply, as an outcome: BadChecksum when its last
// byte is not the sum of the others, UnexpectedReply when it is not of the
// kind the command brings back (a NAK answers any command; a command not in
// the command set is not checked); nothing when it is right.
std::optional<Outcome> replyFault(const ReplyReading& reading);
// The same in a few more words for `reply`, the bytes read: "checksum should
// be 44, not bb", "expected an ack or a nak".
std::string replyFaultText(const ReplyReading& reading, Bytes reply);

} // namespace deckhand
