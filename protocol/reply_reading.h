// SPDX-License-Identifier: MIT
// One reading of a reply against the command it answers: its mark, whether
// it is the kind the command brings back, what is wrong with it and what it
// says. Made once where a reply is complete; every later reader takes it.
#pragma once

#include "protocol/command_set.h"
#include "protocol/decode.h"
#include "protocol/messages.h"

#include <cstdint>

namespace deckhand {

// Whether a reply is of the kind its command brings back.
enum class KindCheck : uint8_t {
    Fits,
    Wrong,
    // Not judged: a NAK (it answers any command), a reply too short to
    // name its kind, or a command the command set does not know.
    Unchecked,
};

// The one rule for the kind a command brings back: an ack is 10 01, a device
// type reply 12 11, time data 74 or 78 with a kind of the time source table,
// status data 7X 20, sense data 7X with the row's reply CMD-2; nothing answers
// a row that expects no reply.
KindCheck checkReplyKind(const CommandRow* row, Bytes reply);
// The same for the row that `sent` begins.
KindCheck checkReplyKind(Bytes sent, Bytes reply);
// What a row brings back, in words: "an ack", "a device type reply", "time
// data", "status data", "sense data", "no reply".
const char* expectedKindWords(ReplyExpected expected);

// What is wrong with a whole reply.
enum class ReplyFault : uint8_t {
    None,
    BadChecksum, // its last byte is not the sum of the others
    WrongKind,   // not of the kind its command brings back (checkReplyKind)
};

struct ReplyReading {
    bool whole = false; // the reply came complete
    ReplyMark mark = ReplyMark::None;
    const CommandRow* row = nullptr; // the command's row; nullptr when unknown
    KindCheck kind = KindCheck::Unchecked;
    ReplyFault fault = ReplyFault::None; // of a whole reply; None otherwise
    uint8_t checksumWanted = 0;          // the sum its last byte should have been
    ReplyKind shape = ReplyKind::Other;  // classifyReply of the reply
    // decodeReply of a whole reply, whatever its fault: the panel has always
    // shown what a reply of the right length says. Readers that believe only
    // a right reply take trustedReport().
    DeckReport report;

    bool isNak() const { return mark == ReplyMark::Nak; }
    bool isAck() const { return mark == ReplyMark::Ack; }
    // A whole reply that passed its checks.
    bool trusted() const { return whole && fault == ReplyFault::None; }
    // The report of a trusted reply; monostate for any other.
    const DeckReport& trustedReport() const;
};

// Reads `reply`, the bytes that answered `sent`; `whole` when it came
// complete (a short or missing reply is read for its mark and nothing else).
ReplyReading readReply(Bytes sent, Bytes reply, bool whole);

// Readings made by this process so far: what a test counts to see that an
// exchange is read once.
uint64_t replyReadingsMade();

} // namespace deckhand
