// SPDX-License-Identifier: MIT
// The command line's hold on one line by the window's rules, and the stop signals.
#pragma once

#include "app/exchange_observer.h"
#include "app/exchange_record.h"
#include "protocol/decode.h"
#include "serial/clock.h"
#include "serial/exchange.h"
#include "serial/line.h"
#include "serial/network_syscalls.h"

#include <cstdint>
#include <string>
#include <vector>

namespace deckhand::cli {

// SIGINT and SIGTERM, blocked and read from a signalfd, so that they are seen
// between exchanges and end any wait at once.
class StopSignals {
public:
    // Blocks the two signals for the calling thread (and threads it starts
    // afterwards) and opens the signalfd. False when that failed.
    bool install();
    ~StopSignals();
    StopSignals() = default;
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // True once a stop signal has arrived (it is taken then).
    bool stopRequested();
    // Waits `milliseconds`; false when a stop signal ended the wait.
    bool wait(int64_t milliseconds);
    int signalNumber() const { return m_signal; }
    // The signalfd, for a caller's own poll(); -1 when install() failed.
    int descriptor() const { return m_fd; }

private:
    int m_fd = -1;
    int m_signal = 0;
};

// The words for a failed open: "no such device", "permission denied ...".
std::string openFailureText(const OpenResult& result);

// One exchange as it went, with its record.
struct Exchange {
    ExchangeRecord record;
    Reply reply;
    bool writeFailed = false;
    LineLoss loss;
    DeckReport report;
    bool isAck = false;
    bool isNak = false;
    uint8_t nakBits = 0;
    ReplyKind kind = ReplyKind::Other;
};

// "ack", "nak", "device type", "time data", "status data" or "other".
std::string replyKindText(const Exchange& exchange);

class LineSession {
public:
    explicit LineSession(std::string path);
    ~LineSession(); // closes the line if it is open
    LineSession(const LineSession&) = delete;
    LineSession& operator=(const LineSession&) = delete;

    // Opens the line; on failure `reason` says why in words.
    bool open(std::string& reason);
    // Closes the line (again a no-op); returns what could not be restored, in
    // words, or empty.
    std::string close();
    bool isOpen() const { return m_line.fd >= 0; }
    const std::string& path() const { return m_path; }

    // Who asked for an exchange, as its record's origin: send and status,
    // the steps of poll and watch, a script's send steps.
    static constexpr const char* kOriginCli = "cli";
    static constexpr const char* kOriginPoll = "poll";
    static constexpr const char* kOriginScript = "script";

    // One exchange; its record's later fields (origin, reply_expected, NAK
    // bits, model, time code and source, changed status bits, over budget)
    // are filled as the window's log fills them.
    Exchange exchange(Bytes message, const char* origin = kOriginCli);

private:
    void describeFurther(Exchange& exchange, Bytes message, const char* origin);

    std::string m_path;
    NetworkSyscalls m_calls; // device paths, tcp:// and rfc2217:// names
    SteadyClock m_clock;
    OpenLine m_line;
    // Remembers the last status reply, so that records name the bits changed
    // since, across the session's exchanges.
    ExchangeDescriber m_describer;
};

// The decoded meaning in words ("model BVW-40 (code 2001)", "LTC 00:00:01:02",
// "status bytes 0-9: ...; set: STOP") and as JSON fields.
std::string decodedText(const Exchange& exchange);
nlohmann::json decodedJson(const Exchange& exchange);

// Milliseconds since the Unix epoch.
int64_t wallClockMs();

} // namespace deckhand::cli
