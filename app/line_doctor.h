// SPDX-License-Identifier: MIT
// Diagnosing a line: a short battery of harmless exchanges (device type,
// status and time senses) on the reactor, ending in findings in plain words:
// what is wrong with the cable, the port or the deck, the evidence, and what
// to do. The window and deckhand-cli both run it.
#pragma once

#include "app/exchange_record.h"
#include "app/reactor.h"
#include "serial/clock.h"
#include "serial/exchange.h"
#include "serial/line.h"
#include "serial/syscalls.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace deckhand {

enum class Severity { Fault, Warning, Note };
// "fault", "warning", "note".
const char* severityWord(Severity severity);

// What a finding is about; each names one cause.
enum class FindingKind {
    OpenFailed,    // the port cannot be opened
    Refused,       // a serial server refused a setting
    NothingBack,   // not a byte came back at any setting
    OwnBytes,      // our own bytes came back: transmit joined to receive
    Controller,    // the far end sends commands: it is a controller
    OtherSettings, // the device answers at another speed or parity
    Garbled,       // replies come back but frame wrongly at every setting tried
    NotNinePin,    // NAK to Device Type
    Local,         // the deck's switch is at LOCAL
    Late,          // replies miss the 9 ms budget
    Healthy,       // the device answers as it should
    Timing,        // the round trips measured
    NotRestored,   // the port's settings could not be put back
    // What a listen heard:
    HeardController, // a controller's commands only
    HeardDevice,     // a device's replies only
    HeardBoth,       // commands and their replies: a merged tap, or both pairs
    HeardGarbage,    // line errors or bytes that frame as nothing
    HeardNothing,    // not a byte
};
// "open-failed", "refused", "nothing-back", "own-bytes", "controller",
// "other-settings", "garbled", "not-9-pin", "local", "late", "healthy",
// "timing", "not-restored", "heard-controller", "heard-device", "heard-both",
// "heard-garbage", "heard-nothing": the JSON and test name of a finding.
const char* findingKindName(FindingKind kind);

struct Finding {
    Severity severity = Severity::Note;
    FindingKind kind = FindingKind::Healthy;
    std::string cause;    // one sentence naming the cause
    std::string evidence; // bytes, counts, times
    std::string action;   // what to do; empty for a note that needs nothing
};

// "fault: CAUSE\n  evidence: ...\n  what to do: ...\n".
std::string findingText(const Finding& finding);

// A line's speed and character format (8 data bits, 1 stop bit).
enum class LineParity { None, Odd, Even };
struct LineSetting {
    int baud = 38400;
    LineParity parity = LineParity::Odd;
    bool operator==(const LineSetting&) const = default;
};
// "19200 baud, no parity", "38400 baud, odd parity".
std::string settingWords(const LineSetting& setting);
// The settings tried when the protocol's own gets no clean reply: 9600,
// 19200, 38400, 57600 and 115200 baud, each with no, odd and even parity,
// but 38400 odd (already tried).
const std::vector<LineSetting>& otherSettings();
// `base` with the speed and parity of `setting` (8 data bits, 1 stop bit).
struct termios withSetting(struct termios base, const LineSetting& setting);

// One exchange of the battery as the doctor reads it.
struct Heard {
    enum class Kind {
        Silent,      // nothing at all
        Short,       // a first byte, not the rest
        Echo,        // exactly the bytes sent
        Command,     // a whole message that is a command, not a reply
        DeviceType,  // a device type reply
        Nak,         // a NAK
        Status,      // a status data reply
        Reply,       // another whole reply that passed its checks
        BadChecksum, // a whole message with a wrong checksum
        Unexpected,  // a whole reply of the wrong kind for what was sent
    };
    Kind kind = Kind::Silent;
    std::vector<uint8_t> bytes;
    uint64_t roundTripUs = 0; // from the write to the last byte read
    uint8_t nakBits = 0;
    uint16_t deviceCode = 0;
    std::string model;
    uint8_t status0 = 0; // status byte 0, for Status
    // Whether bytes came at all: Short and every whole message.
    bool anyBytes() const { return kind != Kind::Silent; }
    // A whole message that is not what the line should carry.
    bool garbled() const {
        return kind == Kind::Short || kind == Kind::BadChecksum || kind == Kind::Unexpected;
    }
};

// Reads one reply for the doctor: `got` is what the reception framed.
Heard hear(Bytes sent, Bytes got, const Reply& reply, uint64_t roundTripUs);

// Round trips of the timing senses.
struct RoundTrips {
    int count = 0;  // senses answered whole and in kind
    int failed = 0; // senses not so answered
    uint64_t medianUs = 0;
    uint64_t p95Us = 0;
    uint64_t worstUs = 0;
};
// The figures from a set of round trips (empty: all zero).
RoundTrips roundTrips(std::vector<uint64_t> microseconds, int failed);

// What kind of port the path names, for what can be changed and where time
// may go.
enum class PortKind { Device, Tcp, Rfc2217 };
PortKind portKindOf(const std::string& path);

// What a listen heard, counted from the line monitor's events.
struct ListenTally {
    int commands = 0;    // messages from the controller, paired or not
    int replies = 0;     // messages from the device, paired or not
    int exchanges = 0;   // commands with their replies
    int badMessages = 0; // whole messages with a bad checksum or cut short
    int lineErrors = 0;  // parity or framing errors, breaks
    int strayBytes = 0;  // bytes that start no message
    int portsGone = 0;
    std::vector<uint8_t> firstCommand, firstReply, firstGarbage;
};
// Adds one monitor event to the tally.
struct MonitorEvent;
void tallyEvent(ListenTally& tally, const MonitorEvent& event);

// The findings each phase gives, as pure functions of what it saw.
namespace findings {

Finding openFailed(const std::string& path, OpenStage stage, int error,
                   const std::string& networkReason, const std::string& holder);
// Bytes heard before anything was sent; nullopt when nothing came or it
// says nothing.
std::optional<Finding> unasked(const std::vector<Heard>& heard);
// The device type requests at the protocol's setting; nullopt when a device
// type came back (the battery goes on).
std::optional<Finding> firstContact(const std::vector<Heard>& tries);
struct SettingTry {
    LineSetting setting;
    Heard heard;
};
// After the first contact found nothing clean: the other settings tried
// (none where the port cannot change them), what the first contact heard,
// the server's refusal, if any, and how many settings the port would not take.
std::vector<Finding> afterSettings(const std::vector<Heard>& first,
                                   const std::vector<SettingTry>& tries, PortKind port,
                                   const std::string& refusal, int untaken = 0);
// "00 11 11": bytes as the findings show them.
std::string bytesText(Bytes bytes);
std::optional<Finding> local(const Heard& status);
// `latencyTimerMs` is the USB adapter's, where sysfs has one.
std::vector<Finding> timing(const RoundTrips& trips, PortKind port,
                            std::optional<int> latencyTimerMs);
Finding healthy(const Heard& deviceType, const RoundTrips& trips);
// What a listen of `seconds` on `ports` heard.
Finding listened(const ListenTally& tally, double seconds, const std::vector<std::string>& ports);

} // namespace findings

struct DoctorResult {
    std::vector<Finding> findings;
    bool unusable = false; // the port could not be opened or set
    std::optional<RoundTrips> trips;
    std::string model;      // the device type's text, when one came
    uint64_t elapsedUs = 0; // the whole battery
    int exchanges = 0;      // messages written
    bool anyFault() const;
    // 0 healthy, 1 a fault found, 2 the port cannot be used.
    int exitCode() const;
};

// The battery. Runs on the reactor: every wait is a reactor wait, and no
// callback blocks. At most about 15 s; the port's settings are put back as
// they were found.
class LineDoctor {
public:
    struct Options {
        std::string sysfsRoot = "/sys";
        int timingSenses = 32;
        // How long the line is listened to before anything is written.
        uint64_t listenUs = 300'000;
        // How long each other setting waits for its reply.
        uint64_t tryUs = 250'000;
    };
    using FindingSink = std::function<void(const Finding&)>;
    using Done = std::function<void(const DoctorResult&)>;

    LineDoctor(Syscalls& calls, Clock& clock, Reactor& reactor);
    LineDoctor(Syscalls& calls, Clock& clock, Reactor& reactor, Options options);
    // Stops a battery still running: the line is closed and put back.
    ~LineDoctor();
    LineDoctor(const LineDoctor&) = delete;
    LineDoctor& operator=(const LineDoctor&) = delete;

    // Starts the battery on `path`. `found` gets each finding as it is made,
    // `done` the whole result once the line is closed again; both from the
    // loop. One battery at a time.
    void start(const std::string& path, FindingSink found, Done done);
    // Ends a battery at once: the line closed and put back, no more calls.
    void cancel();
    bool running() const { return m_run != nullptr; }

private:
    struct Run;
    Syscalls& m_calls;
    Clock& m_clock;
    Reactor& m_reactor;
    Options m_options;
    std::unique_ptr<Run> m_run;
    // Expires with the doctor, for what the loop runs after it.
    std::shared_ptr<bool> m_alive;
};

} // namespace deckhand
