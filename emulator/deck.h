// SPDX-License-Identifier: MIT
// An emulated VTR on the device side of the 9-pin protocol: bytes in, reply
// bytes out, driven by the caller's monotonic microsecond clock. It knows
// nothing of file descriptors; the line server (line_server.h) feeds it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace deckhand::emulator {

class ReplayBook;

// One command as it came off the line: the time its last byte arrived
// (monotonic microseconds) and its bytes. A partial command dropped for
// silence is recorded too, with fewer bytes than its count nibble announces.
struct TraceRecord {
    uint64_t microseconds = 0;
    std::vector<uint8_t> bytes;
};

// A command whose next byte is more than this late is dropped unanswered.
inline constexpr uint64_t kInterByteTimeoutUs = 10'000;

// A reply time distribution in microseconds. Fixed at `fixedUs`, uniform
// between min and max, or normal (mean, deviation) kept between min and max.
struct ReplyTime {
    enum class Kind { None, Fixed, Uniform, Normal };
    Kind kind = Kind::None;
    uint64_t fixedUs = 0;
    uint64_t minUs = 0;
    uint64_t maxUs = 0;
    double meanUs = 0;
    double deviationUs = 0;
};

// CMD-1's function nibble and CMD-2: a command whatever its data count.
constexpr uint16_t commandKey(uint8_t cmd1, uint8_t cmd2) {
    return static_cast<uint16_t>(((cmd1 & 0xF0) << 8) | cmd2);
}

// How the deck behaves. The defaults answer like a healthy deck.
struct DeckOptions {
    uint16_t deviceType = 0x2001; // BVW-40
    int fps = 25;                 // 25 or 30
    // How late a command's next byte may be before the command is dropped.
    uint64_t interByteTimeoutUs = kInterByteTimeoutUs;

    // Fault modes, for tests of the controller.
    bool silent = false;                 // answer nothing
    uint64_t latencyUs = 0;              // delay before the first reply byte
    std::optional<size_t> truncate;      // send only the first N reply bytes
    bool badChecksum = false;            // invert the reply's checksum byte
    bool garbage = false;                // send kGarbage before each reply
    uint64_t slowBytesUs = 0;            // gap between single reply bytes
    std::optional<uint64_t> lateReplyUs; // send the reply again this long after it
    bool nakAll = false;                 // NAK every command, obey none

    // The whole published command set (cue up, jog, var, shuttle, standby,
    // preroll, presets, timers, user bits, the other senses). Off
    // (--basic-commands), the deck answers only the basic transport and
    // senses, never reports servo lock, and NAKs the rest.
    bool allCommands = true;
    // The deck's own switch is at LOCAL: transport commands are acknowledged
    // and not obeyed, and status byte 0 bit 0 says LOCAL.
    bool local = false;
    // Where the tape stands at start, in frames from 00:00:00:00 (--timecode).
    int64_t startFrame = 0;
    // The user bits the tape carries, as the four data bytes of their reply.
    std::array<uint8_t, 4> userBits{};

    // What a profile can change besides the above; the defaults are the
    // reference deck.
    std::string model = "reference deck"; // a label; never on the line
    bool dropFrame = false;               // with fps 30: 29.97 fps drop-frame counting
    bool timePerField = false;            // the field flag in time data's seconds byte
    // Commands answered (keys from commandKey()); empty answers every one
    // the command set allows. The rest get NAK 11 12 01 24.
    std::vector<uint16_t> supported;
    // Commands acknowledged and not obeyed.
    std::vector<uint16_t> ignored;
    std::optional<int> statusMaxBytes; // status sense answers at most this many bytes
    bool statusOverNak = false;        // ... or NAKs a request for more
    bool cueUpAlways = false;          // status byte 2 bit 0 always set
    int cueSpeed = 10;                 // cueing winds at this many times play speed
    bool tapeOut = false;              // start with no cassette (ejected)
    bool recordInhibit = false;        // status byte 8 bit 0; record acknowledged, not obeyed
    bool localNak = false;             // at LOCAL, transport commands are NAKed instead

    // Reply time added to latencyUs, drawn per reply; per command group
    // (0 system, 2 transport, 4 preset, 6 sense) or for all.
    std::array<ReplyTime, 8> replyTimeByGroup{};
    ReplyTime replyTime;
    double lateShare = 0;   // this share of replies comes ...
    uint64_t lateMinUs = 0; // ... this late instead (uniform between the two)
    uint64_t lateMaxUs = 0;

    // Transport changes that take time; meanwhile transport commands are
    // ignored (acknowledged, not obeyed) or, with busyNak, NAKed.
    uint64_t stopToPlayUs = 0;
    uint64_t playToStopUs = 0;
    uint64_t shuttleToStillUs = 0;
    bool busyNak = false;

    uint64_t seed = 0; // for every random choice

    // A recording to answer from (--replay): a command it holds gets the
    // recorded reply at the recorded time; the rest are answered as above.
    std::shared_ptr<ReplayBook> replay;
};

// What --garbage sends ahead of each reply: one 3-byte frame of the unused
// function group F with a wrong checksum, so a controller that frames by the
// first byte takes exactly these three bytes as its reply.
inline constexpr std::array<uint8_t, 3> kGarbage = {0xF0, 0x0F, 0xA5};

// Fast forward, rewind and cueing wind at this many times play speed.
inline constexpr int kWindSpeed = 10;

// With all commands, the servo locks this long after play or record starts.
inline constexpr uint64_t kServoLockUs = 500'000;

// With all commands, preroll cues this far ahead of the in point unless a
// preroll time is preset.
inline constexpr int kDefaultPrerollSeconds = 5;

// Reply bytes waiting for the line are held to this many; past it the oldest
// replies are dropped, as a controller that stops reading a real line would
// lose them, instead of memory growing for as long as it keeps writing.
inline constexpr size_t kMaxQueuedOutput = size_t{64} * 1024;

// Error bits of the not-acknowledge reply (11 12 EE CS).
inline constexpr uint8_t kNakUnknownCommand = 0x01;
inline constexpr uint8_t kNakChecksumError = 0x04;

// Cueing covers both cue up with data and preroll: winding to a point, then
// parked there (still) with cue up complete.
enum class Transport {
    Stopped,
    Playing,
    Recording,
    FastForward,
    Rewinding,
    Ejected,
    Jogging,
    Varying,
    Shuttling,
    Cueing
};

struct Timecode {
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    int frames = 0;
    bool operator==(const Timecode&) const = default;
};

class Deck {
public:
    explicit Deck(DeckOptions options = {});

    // Fault modes and the rest may change between commands; the tape keeps
    // its place.
    void setOptions(const DeckOptions& options);
    const DeckOptions& options() const { return m_options; }

    // Bytes read from the line at `nowUs`. Complete commands are answered
    // into the output queue.
    void receive(std::span<const uint8_t> bytes, uint64_t nowUs);

    // Let time pass with no input: drops a stalled partial command.
    void advance(uint64_t nowUs);
    // Input was held back (the line not read) until `nowUs`: the rest of a
    // partial command may have been waiting unread, so its silence counts
    // from here.
    void resumeInput(uint64_t nowUs);

    // Output bytes due at `nowUs`, in line order, at most `limit` of them,
    // removed from the queue.
    std::vector<uint8_t> takeDue(uint64_t nowUs, size_t limit = SIZE_MAX);

    // Earliest time at which something is due (an output byte or the drop
    // of a partial command), if anything is pending.
    std::optional<uint64_t> nextEventUs() const;
    // When a stalled partial command will be dropped, if one is pending.
    std::optional<uint64_t> partialDeadlineUs() const;

    // Output bytes queued and not yet taken; never more than
    // kMaxQueuedOutput after a command is answered.
    size_t queuedBytes() const { return m_output.size(); }
    // Replies (and garbage frames) dropped so far to keep to that bound.
    uint64_t droppedReplies() const { return m_droppedReplies; }

    // Commands received since the last call.
    std::vector<TraceRecord> takeTrace();

    // Draws the time the next reply to a command of this group (CMD-1's
    // high nibble) waits beyond latencyUs, from the profile's distribution
    // and late share. Each answered command draws once, in order, so a deck
    // made with the same seed replays the draws.
    uint64_t replyDelayUs(uint8_t group);

    // The correct reply to one complete command, with its effect on the
    // transport, before any fault mode is applied.
    std::vector<uint8_t> respond(std::span<const uint8_t> command, uint64_t nowUs);

    // The transport as the last command left it; a finished cue still reads
    // Cueing here.
    Transport transport() const { return m_transport; }
    // The transport at `nowUs`: a cue that has arrived reads Stopped.
    Transport transport(uint64_t nowUs) const;
    Timecode timecode(uint64_t nowUs) const;
    // Status as of the last command.
    uint8_t statusByte(int index) const { return statusByte(index, m_lastCommandUs); }
    uint8_t statusByte(int index, uint64_t nowUs) const;

    // Tape speed in millionths of play speed; negative in reverse.
    int64_t speedPpm() const { return m_speedPpm; }
    std::optional<Timecode> inPoint() const { return m_inPoint; }
    std::optional<Timecode> outPoint() const { return m_outPoint; }
    bool localDisabled() const { return m_localDisabled; }
    bool standby() const { return m_standby; }

private:
    struct Pending {
        uint64_t dueUs;
        uint8_t byte;
        bool startsReply; // first byte of one queue() call
    };

    void complete(uint64_t nowUs);
    void dropStalled(uint64_t nowUs);
    void queue(std::span<const uint8_t> bytes, uint64_t startUs, uint64_t gapUs);
    // A whole reply at `startUs`, or after the replies still waiting.
    void queueAfter(std::span<const uint8_t> reply, uint64_t startUs);
    void dropOldestReplies();
    void setTransport(Transport transport, uint64_t nowUs, std::optional<int64_t> speedPpm = {});
    int64_t tapeUsAt(uint64_t nowUs) const;
    bool answersToday(std::span<const uint8_t> command) const;
    std::vector<uint8_t> respondSystem(std::span<const uint8_t> command);
    std::vector<uint8_t> respondTransport(std::span<const uint8_t> command, uint64_t nowUs);
    std::vector<uint8_t> respondTapeCommand(uint8_t cmd2, uint64_t nowUs, bool obey);
    std::vector<uint8_t> respondSpeedCommand(uint8_t cmd2, std::span<const uint8_t> data,
                                             uint64_t nowUs, bool obey);
    std::vector<uint8_t> respondPreset(std::span<const uint8_t> command, uint64_t nowUs);
    std::vector<uint8_t> respondSense(std::span<const uint8_t> command, uint64_t nowUs);
    std::vector<uint8_t> timeSense(uint8_t kind, uint64_t nowUs) const;
    void cueTo(int64_t targetUs, uint64_t nowUs);
    int64_t frameToUs(int64_t frames) const;
    int64_t timecodeToUs(const Timecode& tc) const;
    Timecode usToTimecode(int64_t tapeUs) const;
    int fps() const { return m_options.fps == 30 || m_options.fps == 24 ? m_options.fps : 25; }
    bool dropFrame() const { return m_options.dropFrame && fps() == 30; }
    int64_t labelToCount(int64_t label) const;
    int64_t countToLabel(int64_t count) const;
    void settle(uint64_t nowUs);
    uint64_t draw(const ReplyTime& time);
    bool lists(const std::vector<uint16_t>& keys, std::span<const uint8_t> command) const;

    DeckOptions m_options;
    Transport m_transport = Transport::Stopped;
    int64_t m_tapeUs = 0;    // tape position in play-speed microseconds, within one day
    uint64_t m_sinceUs = 0;  // clock reading m_tapeUs belongs to
    int64_t m_speedPpm = 0;  // millionths of play speed, for the running transports
    uint8_t m_speedData = 0; // the speed data byte a speed sense reports
    uint64_t m_lastCommandUs = 0;
    bool m_standby = false; // standby on: the drum turns, a stopped tape shows still
    bool m_localDisabled = false;
    bool m_reverse = false;     // the direction bit: last moved in reverse
    uint64_t m_servoFromUs = 0; // clock reading play or record began
    int64_t m_cueFromUs = 0;    // tape position a cue started from
    int64_t m_cueToUs = 0;      // and where it parks
    uint64_t m_cueEndUs = 0;    // clock reading at which it arrives
    std::optional<Timecode> m_inPoint;
    std::optional<Timecode> m_outPoint;
    Timecode m_preroll{0, 0, kDefaultPrerollSeconds, 0};
    int64_t m_timer1OffsetUs = 0; // tape position at which timer-1 reads zero
    std::array<uint8_t, 4> m_userBits{};
    bool m_autoMode = false;
    bool m_fullEe = false;
    uint8_t m_timerMode = 0; // 41 36's data byte, as 60 36 reports it

    // A transport change under way (a profile's transition time): it takes
    // effect at atUs; until then transport commands find the deck busy.
    struct Change {
        Transport transport;
        int64_t speedPpm;
        uint8_t speedData;
        bool reverse;
        uint64_t atUs;
    };
    std::optional<Change> m_change;
    std::mt19937_64 m_random;

    std::vector<uint8_t> m_partial;
    uint64_t m_lastByteUs = 0;
    uint64_t m_quietSinceUs = 0; // last byte, or the end of held-back input
    std::deque<Pending> m_output;
    uint64_t m_droppedReplies = 0;
    std::vector<TraceRecord> m_trace;
};

// Low 8 bits of the sum of the bytes.
uint8_t checksum(std::span<const uint8_t> bytes);

// "<microseconds> <hex bytes>" without a line end, e.g. "123456789 61 0c 01 6e".
std::string traceLine(const TraceRecord& record);

} // namespace deckhand::emulator
