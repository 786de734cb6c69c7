// SPDX-License-Identifier: MIT
// The command line's hold on one line by the window's rules, and the stop signals.
#pragma once

#include "app/exchange_engine.h"
#include "app/exchange_observer.h"
#include "app/exchange_record.h"
#include "app/poll_reactor.h"
#include "protocol/decode.h"
#include "serial/clock.h"
#include "serial/exchange.h"
#include "serial/line.h"
#include "serial/network_syscalls.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace deckhand::cli {

// SIGINT, SIGTERM, SIGHUP and SIGQUIT, blocked and read from a signalfd, so
// that they are seen between exchanges and end any wait at once; the line is
// then closed and its settings put back as on any other way out. SIGPIPE is
// ignored: a closed output shows as EPIPE and ends the run.
class StopSignals {
public:
    // Blocks the signals for the calling thread (and threads it starts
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
    // Paces a loop: moves `next` on by `periodMs` and waits for it; a step
    // that ran late starts its next period now. False when a stop signal
    // ended the wait.
    bool waitForNextPeriod(std::chrono::steady_clock::time_point& next, int64_t periodMs);
    int signalNumber() const { return m_signal; }
    // Readable while a stop signal waits; -1 when there is none.
    int descriptor() const { return m_fd; }

private:
    int m_fd = -1;
    int m_signal = 0;
};

// The words for a failed open, as the window's status bar has them after the
// path (openFailureReason): "no such device (unplugged?)", "held by another
// program (minicom, pid 812)" when `path` is given and its holder is found.
std::string openFailureText(const OpenResult& result, const std::string& path = {});

// One exchange as it went, with its record: the window's log's facts and
// record (ExchangeDescriber), and what the command line reads from them.
struct Exchange {
    ExchangeRecord record;
    Outcome outcome = Outcome::NoReply; // the record's outcome
    Reply reply;
    bool writeFailed = false;
    LineLoss loss;
    // The decoded reply: a whole reply that passed its checks, else nothing.
    DeckReport report;
    ReplyMark mark = ReplyMark::None;
    bool isAck = false; // mark == Ack
    bool isNak = false; // mark == Nak
    uint8_t nakBits = 0;
    ReplyKind kind = ReplyKind::Other;
    // A whole reply with a bad checksum or of the wrong kind for the command
    // (outcome BadChecksum or UnexpectedReply); its bytes are not decoded.
    bool replyFault = false;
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
    // Waits on a network line end early when `stop` has a signal waiting.
    void setStopSignals(const StopSignals* stop);

    // Who asked for an exchange, as its record's origin: send and status,
    // the steps of poll and watch, a script's send steps.
    static constexpr const char* kOriginCli = "cli";
    static constexpr const char* kOriginPoll = "poll";
    static constexpr const char* kOriginScript = "script";

    // One exchange; its record is made from its facts by the window's
    // describer, so it is the record the window's log keeps for it.
    Exchange exchange(Bytes message, const char* origin = kOriginCli);

    // Reads and counts the bytes that come after a reply, until the line has
    // been quiet for `quietMs` (at most kTrailingBoundMs and kTrailingMaxBytes
    // in all). The next exchange's flush would otherwise drop them unseen.
    size_t takeTrailing(int quietMs);
    static constexpr int kTrailingBoundMs = 50;
    static constexpr size_t kTrailingMaxBytes = 4096;

private:
    std::string m_path;
    NetworkSyscalls m_calls; // device paths, tcp:// and rfc2217:// names
    SteadyClock m_clock;
    // Replies are read through the same engine as the window's, on poll().
    PollReactor m_reactor;
    ExchangeEngine m_engine{m_reactor, m_calls, m_clock};
    OpenLine m_line;
    // Remembers the last status reply, so that records name the bits changed
    // since, across the session's exchanges.
    ExchangeDescriber m_describer;
};

// The decoded meaning as JSON fields (the record's "decoded" has it in words).
nlohmann::json decodedJson(const Exchange& exchange);

// Milliseconds since the Unix epoch.
int64_t wallClockMs();

} // namespace deckhand::cli
