// SPDX-License-Identifier: MIT
// Watching the controller's exchanges: the observer it hands each one to, and
// the describer that turns what the line reported into an ExchangeRecord.
#pragma once

#include "app/exchange_record.h"
#include "protocol/messages.h"
#include "serial/exchange.h"

#include <array>
#include <cstdint>

namespace deckhand {

// Told of every exchange the controller runs, a click's or a poll step's,
// after the panel and the log have shown it. Runs on the controller's thread.
class ExchangeObserver {
public:
    virtual ~ExchangeObserver() = default;
    virtual void exchanged(const ExchangeRecord& record) = 0;
};

// What one exchange did on the line, as the controller saw it.
struct ExchangeFacts {
    int64_t wallClockMs = 0;
    const char* origin = "";
    std::string_view path;
    Bytes sent;
    Bytes reply; // the bytes read, whole or not
    bool writeFailed = false;
    bool lineLost = false;
    ReplyOutcome outcome = ReplyOutcome::Silent;
    int expected = 0; // bytes the reply's first byte announced
    uint64_t roundTripUs = 0;
};

// Fills records from facts; remembers the status bytes of the last status
// reply, so that each record says which bits changed since.
class ExchangeDescriber {
public:
    ExchangeRecord describe(const ExchangeFacts& facts);
    // Forgets the remembered status (all bits clear), as after a close.
    void forgetStatus() { m_status.fill(0); }

private:
    std::array<uint8_t, 16> m_status{};
};

// The outcome word of an exchange: "line lost", "write failed", "no reply",
// "short reply", "ack", "nak" or "reply", in that order of precedence.
const char* outcomeWord(const ExchangeFacts& facts);

// Where a time data reply's time comes from, by its second byte: "LTC",
// "VITC", "timer 1", "LTC user bits", ...; empty for another byte.
const char* timeDataSource(uint8_t kind);

} // namespace deckhand
