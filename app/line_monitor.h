// SPDX-License-Identifier: MIT
// A passive monitor of a controller-to-deck link: bytes heard on one or two
// tap ports in, framed messages paired into exchanges and events out.
#pragma once

#include "app/exchange_observer.h"
#include "app/exchange_record.h"
#include "protocol/messages.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace deckhand {

// Where bytes were heard. With two ports each carries one direction; a
// merged port carries both and the direction comes from each first byte.
enum class TapSide : uint8_t { Controller, Device, Merged };

// Who sent a message.
enum class Sender : uint8_t { Unknown, Controller, Device };

// What the monitor noticed, as bits of MonitorEvent::flags.
enum MonitorFlag : uint32_t {
    kFlagGap = 1U << 0,             // bytes of one message more than 10 ms apart
    kFlagOverBudget = 1U << 1,      // first reply byte more than 9 ms after the command
    kFlagNakResent = 1U << 2,       // the command again less than 10 ms after a NAK
    kFlagNoReply10ms = 1U << 3,     // no reply within 10 ms
    kFlagNoReply = 1U << 4,         // no reply within 0.5 s
    kFlagReplyNoCommand = 1U << 5,  // a device message no command asked for
    kFlagBadChecksum = 1U << 6,     // a message whose checksum is wrong
    kFlagLineError = 1U << 7,       // a parity or framing error marked in the bytes
    kFlagStray = 1U << 8,           // bytes that start no message
    kFlagShort = 1U << 9,           // a message that stopped before its count
    kFlagBreak = 1U << 10,          // a break on the line
    kFlagDriverCounters = 1U << 11, // the driver counted line errors
    kFlagPortGone = 1U << 12,       // the port went away
    kFlagGuess = 1U << 13,          // the reply fitted more than one waiting command
};

// The flags' names, lower case with underscores, in bit order.
std::vector<std::string> monitorFlagNames(uint32_t flags);

// Only a gap this long between bytes of one message is flagged.
inline constexpr uint64_t kMessageGapUs = 10'000;
// A command again this soon after a NAK is flagged: the deck had no time.
inline constexpr uint64_t kNakResendUs = 10'000;
// A command unanswered this long is flagged, and given up on at the second.
inline constexpr uint64_t kNoReplyShortUs = 10'000;
inline constexpr uint64_t kNoReplyLongUs = 500'000;
// A silence longer than this (plus the stamps' uncertainty) between two
// bytes ends the message they were in: the next byte starts a new one.
inline constexpr uint64_t kMessageSilenceUs = kMessageGapUs;

// One framed message as heard.
struct HeardMessage {
    Sender sender = Sender::Unknown;
    std::vector<uint8_t> bytes;
    uint64_t firstUs = 0; // stamp of the read that brought its first byte
    uint64_t lastUs = 0;  // stamp of the read that completed it
    uint32_t flags = 0;   // kFlagGap, kFlagBadChecksum, kFlagLineError, kFlagShort
};

// What the monitor hands on: a paired exchange, a command or reply alone,
// stray bytes, a line error or a port that went away.
struct MonitorEvent {
    enum class Kind : uint8_t { Exchange, Command, Reply, Stray, LineError, PortGone };
    Kind kind = Kind::Exchange;
    Sender sender = Sender::Unknown; // for Command, Reply, Stray, LineError, PortGone
    TapSide side = TapSide::Merged;  // the port it was heard on (for Stray, LineError, PortGone)
    HeardMessage command;            // Exchange, Command
    HeardMessage reply;              // Exchange, Reply
    std::vector<uint8_t> bytes;      // Stray: the bytes; LineError: the marked byte
    uint64_t stampUs = 0;            // when it happened (the last byte's read)
    int64_t latencyUs = 0;           // Exchange: end of command to first reply byte
    int64_t latencyLastUs = 0;       // Exchange: end of command to last reply byte
    uint32_t flags = 0;
    std::string note; // LineError and PortGone: what happened, in words
    // Exchange, Command, Reply: filled by the exchange log's describer.
    ExchangeRecord record;
};

// "exchange", "command", "reply", "stray", "line error", "port gone".
const char* eventKindWord(MonitorEvent::Kind kind);
// "controller", "device", "both" (an exchange) or "" for unknown.
const char* eventDirection(const MonitorEvent& event);

// Whether a first byte starts a message from the controller (groups 0, 2,
// 4, 6) or the device (groups 1, 7); Unknown for any other.
Sender senderOfFirstByte(uint8_t first);

// Undoes PARMRK marking: 0xFF 0xFF is a data 0xFF, 0xFF 0x00 X marks X as
// received with a parity or framing error, 0xFF 0x00 0x00 a break. Keeps
// its state across reads.
class MarkDecoder {
public:
    struct Byte {
        uint8_t value = 0;
        bool error = false; // parity or framing error on this byte
        bool lineBreak = false;
    };
    // Appends the decoded bytes of `raw` to `out`.
    void decode(Bytes raw, std::vector<Byte>& out);

private:
    int m_state = 0; // 0 plain, 1 after 0xFF, 2 after 0xFF 0x00
};

class LineMonitor {
public:
    using Sink = std::function<void(const MonitorEvent&)>;

    struct Options {
        bool merged = false;       // one port carrying both directions
        bool parmrk = true;        // the bytes are PARMRK-marked
        uint64_t stampSlackUs = 0; // how late a read may stamp a byte (latency timer)
        std::string source;        // the records' source: the port path(s)
        // Wall clock milliseconds at monotonic stamp 0 (so a stamp converts).
        int64_t wallClockAtZeroMs = 0;
    };

    LineMonitor(Options options, Sink sink);

    // Bytes one read brought on `side`, stamped with the read's monotonic
    // microseconds. Also runs the timeouts up to `stampUs`.
    void feed(TapSide side, Bytes bytes, uint64_t stampUs);
    // Runs the timeouts (no reply, a partial message, a lone reply) up to `nowUs`.
    void tick(uint64_t nowUs);
    // The port on `side` went away: its partial message is reported and an event says so.
    void portGone(TapSide side, uint64_t stampUs, const std::string& reason);
    // The driver counted line errors the bytes did not show (TIOCGICOUNT).
    void driverCounted(TapSide side, uint64_t stampUs, const std::string& what);
    // Ends the watch: every waiting message is reported as it stands.
    void finish(uint64_t nowUs);

    // The soonest stamp at which tick() has something to do, or 0 for none.
    uint64_t nextDeadline() const;

    // Counts for a summary.
    struct Counts {
        uint64_t exchanges = 0, commandsAlone = 0, repliesAlone = 0, strayBytes = 0, lineErrors = 0,
                 badChecksums = 0;
    };
    const Counts& counts() const { return m_counts; }

    // Bounds on what is held between reads, whatever the line does.
    static constexpr size_t kMaxWaiting = 32;
    static constexpr size_t kMaxStrayRun = 64;

private:
    // A byte heard and not yet framed, with the stamp of its read.
    struct HeldByte {
        uint8_t value = 0;
        bool error = false;
        uint64_t us = 0;
    };
    struct Framer {
        MarkDecoder marks;
        std::vector<MarkDecoder::Byte> decoded;
        std::deque<HeldByte> held; // bytes of the message being framed, oldest first
        uint64_t lastByteUs = 0;
        std::vector<uint8_t> stray;
        uint64_t strayUs = 0;
        bool gone = false;
    };

    Framer& framer(TapSide side);
    void takeByte(TapSide side, Framer& f, MarkDecoder::Byte b, uint64_t stampUs);
    // Frames what `f` holds: messages cut by their count, a silence ending a
    // message, a bad checksum scanned again from its next byte. `closed`:
    // no more bytes can join what is held (a silence, the port gone, the end).
    void frame(TapSide side, Framer& f, bool closed);
    bool canStart(TapSide side, const HeldByte& b, bool afterStray) const;
    void strayByte(TapSide side, Framer& f, const HeldByte& b);
    void emitHeld(TapSide side, Framer& f, size_t count, uint32_t flags);
    void flushStray(TapSide side, Framer& f);
    void flushPartial(TapSide side, Framer& f);
    // The longest silence between two bytes of one message.
    uint64_t silenceUs() const { return kMessageSilenceUs + m_options.stampSlackUs; }
    void complete(HeardMessage message);
    void commandHeard(HeardMessage command);
    void replyHeard(HeardMessage reply);
    void pair(HeardMessage command, HeardMessage reply, uint32_t flags);
    void commandAlone(HeardMessage command, uint32_t flags);
    void replyAlone(HeardMessage reply);
    void deliver(MonitorEvent& event);
    // A heard exchange's facts as every tap record starts them: the wall
    // clock of its first byte, origin and path.
    ExchangeFacts tapFacts(uint64_t firstUs) const;
    // How long a reply heard before any command may wait for the command
    // it answers, and how far before that command it may have been stamped.
    uint64_t replyGraceUs() const;

    Options m_options;
    Sink m_sink;
    std::array<Framer, 3> m_framers;
    std::deque<HeardMessage> m_commands; // heard, not yet answered, oldest first
    std::deque<HeardMessage> m_replies;  // heard before any command they could answer
    // The last NAK's end and the command it answered, for a hasty resend.
    std::vector<uint8_t> m_nakedCommand;
    uint64_t m_nakEndUs = 0;
    bool m_haveNak = false;
    ExchangeDescriber m_describer;
    Counts m_counts;
    // Set while one port's message ends what the other holds (no recursion back).
    bool m_settling = false;
};

} // namespace deckhand
