// SPDX-License-Identifier: MIT
// The doctor's findings in words: pure functions of what each phase heard.
#include "app/line_doctor.h"
#include "app/line_state.h"
#include "protocol/bit_names.h"
#include "protocol/format.h"
#include "protocol/messages.h"
#include "serial/network_address.h"

#include <algorithm>
#include <cerrno>

namespace deckhand {

const char* severityWord(Severity severity) {
    switch (severity) {
    case Severity::Fault: return "fault";
    case Severity::Warning: return "warning";
    case Severity::Note: return "note";
    }
    return "note";
}

const char* findingKindName(FindingKind kind) {
    switch (kind) {
    case FindingKind::OpenFailed: return "open-failed";
    case FindingKind::Refused: return "refused";
    case FindingKind::NothingBack: return "nothing-back";
    case FindingKind::OwnBytes: return "own-bytes";
    case FindingKind::Controller: return "controller";
    case FindingKind::OtherSettings: return "other-settings";
    case FindingKind::Garbled: return "garbled";
    case FindingKind::NotNinePin: return "not-9-pin";
    case FindingKind::Local: return "local";
    case FindingKind::Late: return "late";
    case FindingKind::Healthy: return "healthy";
    case FindingKind::Timing: return "timing";
    case FindingKind::NotRestored: return "not-restored";
    case FindingKind::HeardController: return "heard-controller";
    case FindingKind::HeardDevice: return "heard-device";
    case FindingKind::HeardBoth: return "heard-both";
    case FindingKind::HeardGarbage: return "heard-garbage";
    case FindingKind::HeardNothing: return "heard-nothing";
    }
    return "";
}

std::string findingText(const Finding& finding) {
    std::string text = std::string(severityWord(finding.severity)) + ": " + finding.cause + "\n";
    if (!finding.evidence.empty()) text += "  evidence: " + finding.evidence + "\n";
    if (!finding.action.empty()) text += "  what to do: " + finding.action + "\n";
    return text;
}

std::string settingWords(const LineSetting& setting) {
    const char* parity = setting.parity == LineParity::None  ? "no parity"
                         : setting.parity == LineParity::Odd ? "odd parity"
                                                             : "even parity";
    return format("%d baud, %s", setting.baud, parity);
}

const std::vector<LineSetting>& otherSettings() {
    static const std::vector<LineSetting> settings = [] {
        std::vector<LineSetting> out;
        for (const int baud : {9600, 19200, 38400, 57600, 115200})
            for (const LineParity parity : {LineParity::None, LineParity::Odd, LineParity::Even})
                if (!(baud == 38400 && parity == LineParity::Odd)) out.push_back({baud, parity});
        return out;
    }();
    return settings;
}

struct termios withSetting(struct termios base, const LineSetting& setting) {
    speed_t speed = B38400;
    switch (setting.baud) {
    case 9600: speed = B9600; break;
    case 19200: speed = B19200; break;
    case 57600: speed = B57600; break;
    case 115200: speed = B115200; break;
    default: break;
    }
    cfsetspeed(&base, speed);
    base.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CSIZE | CSTOPB);
    base.c_cflag |= CS8;
    if (setting.parity != LineParity::None) base.c_cflag |= PARENB;
    if (setting.parity == LineParity::Odd) base.c_cflag |= PARODD;
    return base;
}

RoundTrips roundTrips(std::vector<uint64_t> microseconds, int failed) {
    RoundTrips out;
    out.failed = failed;
    out.count = static_cast<int>(microseconds.size());
    if (microseconds.empty()) return out;
    std::sort(microseconds.begin(), microseconds.end());
    const size_t n = microseconds.size();
    out.medianUs =
        n % 2 == 1 ? microseconds[n / 2] : (microseconds[n / 2 - 1] + microseconds[n / 2]) / 2;
    // The nearest rank: the smallest value at or above 95% of the values.
    const size_t rank = (95 * n + 99) / 100;
    out.p95Us = microseconds[std::max<size_t>(rank, 1) - 1];
    out.worstUs = microseconds.back();
    return out;
}

PortKind portKindOf(const std::string& path) {
    const std::string_view scheme = networkScheme(path);
    if (scheme == "tcp://") return PortKind::Tcp;
    if (scheme == "rfc2217://") return PortKind::Rfc2217;
    return PortKind::Device;
}

bool DoctorResult::anyFault() const {
    return std::any_of(findings.begin(), findings.end(),
                       [](const Finding& f) { return f.severity == Severity::Fault; });
}

int DoctorResult::exitCode() const {
    if (unusable) return 2;
    return anyFault() ? 1 : 0;
}

namespace findings {

std::string bytesText(Bytes bytes) {
    std::string text;
    for (const uint8_t byte : bytes) {
        if (!text.empty()) text += ' ';
        appendHexByte(text, byte);
    }
    return text;
}

namespace {

std::string ms(uint64_t us) {
    return format("%.2f ms", static_cast<double>(us) / 1000.0);
}

// "00 11 11 -> 61 20 05 86", what one exchange sent and got.
std::string exchangeWords(Bytes sent, const Heard& heard) {
    return bytesText(sent) + " -> " + (heard.bytes.empty() ? "nothing" : bytesText(heard.bytes));
}

size_t countOf(const std::vector<Heard>& heard, Heard::Kind kind) {
    return static_cast<size_t>(
        std::count_if(heard.begin(), heard.end(), [&](const Heard& h) { return h.kind == kind; }));
}

const Heard* firstOf(const std::vector<Heard>& heard, Heard::Kind kind) {
    const auto it =
        std::find_if(heard.begin(), heard.end(), [&](const Heard& h) { return h.kind == kind; });
    return it == heard.end() ? nullptr : &*it;
}

Finding controllerFinding(const std::string& evidence) {
    return {Severity::Fault, FindingKind::Controller,
            "The other end sends commands: it is a controller, not a device.", evidence,
            "Check the cable and the port: a crossed cable where a straight one belongs, the "
            "router's controller port instead of its device port, or an adapter switched to "
            "the wrong role (Master/Slave). Deckhand must be on the controller's side and the "
            "deck on the device's."};
}

} // namespace

Finding openFailed(const std::string& path, OpenStage stage, int error,
                   const std::string& networkReason, const std::string& holder) {
    const std::string reason =
        networkReason.empty() ? openFailureReason(stage, error, holder) : networkReason;
    const bool refused = stage == OpenStage::SetAttributes && portKindOf(path) == PortKind::Rfc2217;
    if (refused)
        return {Severity::Fault, FindingKind::Refused,
                "The serial server refused the line's settings (38400 baud, 8 data bits, odd "
                "parity, 1 stop bit).",
                "its answer: " + reason,
                reason.find("COM-PORT") != std::string::npos
                    ? "Turn on RFC 2217 on the server (ser2net: telnet(rfc2217) in the "
                      "accepter), or set its port to 38400o81 and use tcp:// instead."
                    : "Set the port on the server to 38400 8O1 (ser2net: 38400o81) or allow "
                      "clients to change it, and try again."};
    std::string action = "Check the port's name and that the device is plugged in.";
    if (heldByAnother(stage, error))
        action = "Close the other program, or choose another port.";
    else if (error == EACCES)
        action = "Add your user to the dialout group and log in again.";
    else if (portKindOf(path) != PortKind::Device)
        action = "Check the server's name and port, and that the server is running.";
    return {Severity::Fault, FindingKind::OpenFailed, "The port cannot be opened: " + reason + ".",
            "opening " + path + " failed", action};
}

std::optional<Finding> unasked(const std::vector<Heard>& heard) {
    if (const Heard* command = firstOf(heard, Heard::Kind::Command))
        return controllerFinding(format(
            "%zu message(s) arrived before anything was sent, %zu of them commands: %s",
            heard.size(), countOf(heard, Heard::Kind::Command), bytesText(command->bytes).c_str()));
    return std::nullopt;
}

std::optional<Finding> firstContact(const std::vector<Heard>& tries) {
    const Bytes sent = kDeviceTypeRequestMsg;
    if (firstOf(tries, Heard::Kind::DeviceType)) return std::nullopt;
    if (!tries.empty() && countOf(tries, Heard::Kind::Echo) == tries.size())
        return Finding{
            Severity::Fault, FindingKind::OwnBytes,
            "Our own bytes come back: the line's transmit pair is joined to its receive pair.",
            format("%zu device type requests, each answered with its own bytes (%s) in %s",
                   tries.size(), exchangeWords(sent, tries.front()).c_str(),
                   ms(tries.front().roundTripUs).c_str()),
            "Take out the loopback plug, or use a four-wire RS-422 adapter and cable: a "
            "two-wire (RS-485) adapter or a Y cable joins the pairs. Pins 2/7 (the device's "
            "transmit) and 3/8 (its receive) must stay two pairs end to end."};
    if (const Heard* command = firstOf(tries, Heard::Kind::Command))
        return controllerFinding(format("%zu device type requests; %zu answered with a command: %s",
                                        tries.size(), countOf(tries, Heard::Kind::Command),
                                        exchangeWords(sent, *command).c_str()));
    if (const Heard* nak = firstOf(tries, Heard::Kind::Nak)) {
        const std::string bits = joined(nakBitNames(nak->nakBits), ", ");
        return Finding{Severity::Fault, FindingKind::NotNinePin,
                       "The other end refuses Device Type, which every 9-pin device answers: "
                       "it is not a 9-pin device, or this port is not the deck's.",
                       format("%s (NAK: %s)", exchangeWords(sent, *nak).c_str(),
                              bits.empty() ? "no bits" : bits.c_str()),
                       "Check that the port leads to the deck's REMOTE 9-pin connector and "
                       "that the deck's remote is set to 9-pin (Sony) control."};
    }
    return std::nullopt;
}

std::vector<Finding> afterSettings(const std::vector<Heard>& first,
                                   const std::vector<SettingTry>& tries, PortKind port,
                                   const std::string& refusal, int untaken) {
    std::vector<Finding> out;
    const Bytes sent = kDeviceTypeRequestMsg;
    if (!refusal.empty())
        out.push_back({Severity::Fault, FindingKind::Refused,
                       "The serial server refused a setting Deckhand asked for.",
                       "its answer: " + refusal,
                       "Let clients change the port's settings on the server, or set the port "
                       "to what the device uses."});
    const auto answered = std::find_if(tries.begin(), tries.end(), [](const SettingTry& t) {
        return t.heard.kind == Heard::Kind::DeviceType;
    });
    if (answered != tries.end()) {
        out.push_back(
            {Severity::Fault, FindingKind::OtherSettings,
             "The device answers at " + settingWords(answered->setting) + ": set it to 38400 8O1.",
             format("at 38400 baud, odd parity: %s; at %s: %s (%s)",
                    exchangeWords(sent, first.empty() ? Heard{} : first.front()).c_str(),
                    settingWords(answered->setting).c_str(),
                    exchangeWords(sent, answered->heard).c_str(), answered->heard.model.c_str()),
             "Set the deck's (or the router port's) remote interface to 38400 baud, "
             "8 data bits, odd parity, 1 stop bit; 9-pin devices use nothing else."});
        return out;
    }
    const auto bytesAt = std::count_if(tries.begin(), tries.end(),
                                       [](const SettingTry& t) { return t.heard.anyBytes(); });
    const auto firstBytes =
        std::count_if(first.begin(), first.end(), [](const Heard& h) { return h.anyBytes(); });
    const std::string tried =
        port == PortKind::Tcp ? "the speed and parity are the server's and were not tried"
        : tries.empty()
            ? "no other setting could be tried"
            : format("%zu other settings tried", tries.size()) +
                  (untaken > 0 ? format(" (%d the port would not take)", untaken) : std::string());
    if (firstBytes > 0 || bytesAt > 0) {
        const auto garbled =
            std::find_if(first.begin(), first.end(), [](const Heard& h) { return h.anyBytes(); });
        out.push_back(
            {Severity::Fault, FindingKind::Garbled,
             "Replies come back but frame wrongly or fail their checksum: the device's speed or "
             "parity is not the line's, or the line is noisy.",
             format("%s; %lld of %zu at 38400 8O1 brought bytes; %s, %lld brought bytes, none a "
                    "clean device type",
                    garbled == first.end() ? "nothing at 38400 8O1"
                                           : exchangeWords(sent, *garbled).c_str(),
                    static_cast<long long>(firstBytes), first.size(), tried.c_str(),
                    static_cast<long long>(bytesAt)),
             port == PortKind::Tcp
                 ? "Set the server's port to 38400 8O1 (ser2net: 38400o81) and the deck to the "
                   "same; check the cable's screen and length."
                 : "Set the deck to 38400 baud, 8 data bits, odd parity; check the cable's "
                   "screen, length and termination."});
        return out;
    }
    out.push_back({Severity::Fault, FindingKind::NothingBack,
                   "Nothing comes back at all: no power, the wrong port, the cable not "
                   "connected, or the transmit pair not reaching the device.",
                   format("%zu device type requests at 38400 8O1 and %s: not a byte in reply",
                          first.size(), tried.c_str()),
                   "Check that the deck is on and set to REMOTE, that this is the port the "
                   "cable is on, and the wiring: the controller's transmit (pins 3/8) must reach "
                   "the device's receive (its pins 3/8 on a straight device cable)."});
    return out;
}

std::optional<Finding> local(const Heard& status) {
    if (status.kind != Heard::Kind::Status || (status.status0 & 0x01) == 0) return std::nullopt;
    return Finding{Severity::Fault, FindingKind::Local,
                   "The deck reports LOCAL: it answers senses but will not obey transport "
                   "commands.",
                   format("status sense %s, byte 0 is %02x (bit 0, LOCAL, set)",
                          bytesText(status.bytes).c_str(), static_cast<unsigned>(status.status0)),
                   "Switch the deck to REMOTE (the REMOTE/LOCAL switch or menu on its front)."};
}

std::vector<Finding> timing(const RoundTrips& trips, PortKind port,
                            std::optional<int> latencyTimerMs) {
    std::vector<Finding> out;
    const std::string figures =
        format("%d senses: median %s, 95th percentile %s, worst %s, against the %s budget; "
               "%d not answered in kind",
               trips.count, ms(trips.medianUs).c_str(), ms(trips.p95Us).c_str(),
               ms(trips.worstUs).c_str(), ms(kReplyBudgetUs).c_str(), trips.failed);
    if (trips.count > 0 && trips.p95Us > kReplyBudgetUs) {
        std::string cause;
        std::string action;
        if (latencyTimerMs && *latencyTimerMs > 1) {
            cause = format("Replies are late: the USB adapter's latency timer holds received "
                           "bytes for up to %d ms.",
                           *latencyTimerMs);
            action = "Set the adapter's latency timer to 1 ms (the udev rule Deckhand installs, "
                     "or echo 1 > /sys/bus/usb-serial/devices/ttyUSB0/latency_timer).";
        } else if (port != PortKind::Device) {
            cause = "Replies are late: the serial server holds bytes before it sends them on.";
            action = "On the server turn off the delay: in ser2net add tcp(nodelay) to the "
                     "accepter and 'chardelay: false' to the connection's options.";
        } else {
            cause = "Replies are late: the deck itself is slow to answer.";
            action = "Poll less often, or check the deck's remote settings; a deck that is "
                     "busy (loading, threading) answers late for a while.";
        }
        out.push_back({Severity::Fault, FindingKind::Late, cause, figures, action});
    }
    if (trips.count > 0 || trips.failed > 0)
        out.push_back({Severity::Note, FindingKind::Timing, "Round trips measured.",
                       figures + (latencyTimerMs ? format("; latency timer %d ms", *latencyTimerMs)
                                                 : std::string()),
                       ""});
    return out;
}

Finding healthy(const Heard& deviceType, const RoundTrips& trips) {
    return {Severity::Note, FindingKind::Healthy, "The device answers as a 9-pin device should.",
            format("device type %04x (%s); %d senses, median %s, 95th percentile %s",
                   static_cast<unsigned>(deviceType.deviceCode), deviceType.model.c_str(),
                   trips.count, ms(trips.medianUs).c_str(), ms(trips.p95Us).c_str()),
            ""};
}

} // namespace findings
} // namespace deckhand
