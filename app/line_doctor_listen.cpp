// SPDX-License-Identifier: MIT
// What a listen heard: the line monitor's events counted, and said in words.
#include "app/line_doctor.h"
#include "app/line_monitor.h"
#include "protocol/format.h"
#include "protocol/messages.h"

namespace deckhand {
namespace {

void keepFirst(std::vector<uint8_t>& kept, const std::vector<uint8_t>& bytes) {
    if (kept.empty()) kept = bytes;
}

void tallyMessage(ListenTally& tally, const HeardMessage& message) {
    if ((message.flags & (kFlagBadChecksum | kFlagShort)) != 0) {
        ++tally.badMessages;
        keepFirst(tally.firstGarbage, message.bytes);
    }
    if ((message.flags & kFlagLineError) != 0) ++tally.lineErrors;
    if (message.sender == Sender::Controller) {
        ++tally.commands;
        keepFirst(tally.firstCommand, message.bytes);
    } else if (message.sender == Sender::Device) {
        ++tally.replies;
        keepFirst(tally.firstReply, message.bytes);
    }
}

} // namespace

void tallyEvent(ListenTally& tally, const MonitorEvent& event) {
    switch (event.kind) {
    case MonitorEvent::Kind::Exchange:
        ++tally.exchanges;
        tallyMessage(tally, event.command);
        tallyMessage(tally, event.reply);
        break;
    case MonitorEvent::Kind::Command: tallyMessage(tally, event.command); break;
    case MonitorEvent::Kind::Reply: tallyMessage(tally, event.reply); break;
    case MonitorEvent::Kind::Stray:
        tally.strayBytes += static_cast<int>(event.bytes.size());
        keepFirst(tally.firstGarbage, event.bytes);
        break;
    case MonitorEvent::Kind::LineError:
        ++tally.lineErrors;
        keepFirst(tally.firstGarbage, event.bytes);
        break;
    case MonitorEvent::Kind::PortGone: ++tally.portsGone; break;
    }
}

namespace findings {

Finding listened(const ListenTally& t, double seconds, const std::vector<std::string>& ports) {
    const std::string where = joined(ports, " and ");
    const std::string counts =
        format("%.1f s on %s: %d commands, %d replies, %d paired, %d bad messages, %d line "
               "errors, %d stray bytes",
               seconds, where.c_str(), t.commands, t.replies, t.exchanges, t.badMessages,
               t.lineErrors, t.strayBytes);
    const auto first = [](const char* what, const std::vector<uint8_t>& bytes) {
        return bytes.empty() ? std::string()
                             : std::string("; first ") + what + " " + bytesText(bytes);
    };
    const int good = t.commands + t.replies;
    const int bad = t.badMessages + t.lineErrors + t.strayBytes;
    if (bad > 0 && bad * 4 >= good)
        return {Severity::Fault, FindingKind::HeardGarbage,
                "The line carries bytes that frame wrongly: line errors or garbage, most "
                "likely a speed or parity that is not the listener's (38400 8O1).",
                counts + first("garbage", t.firstGarbage),
                "Check that both ends run at 38400 baud, 8 data bits, odd parity, and the "
                "tap's wiring and ground."};
    if (t.commands > 0 && t.replies > 0)
        return {Severity::Note, FindingKind::HeardBoth,
                "Both directions are heard: a controller's commands and a device's replies "
                "(a merged tap, or both pairs).",
                counts + first("command", t.firstCommand) + first("reply", t.firstReply), ""};
    if (t.commands > 0)
        return {Severity::Note, FindingKind::HeardController,
                "Only a controller's commands are heard: this pair is the controller's "
                "transmit.",
                counts + first("command", t.firstCommand) +
                    (t.replies == 0 ? "; no replies: a device that answers is on another pair, "
                                      "or none answers"
                                    : ""),
                "To see the replies too, listen to the device's pair as well (PORT PORT2)."};
    if (t.replies > 0)
        return {Severity::Note, FindingKind::HeardDevice,
                "Only a device's replies are heard: this pair is the device's transmit.",
                counts + first("reply", t.firstReply),
                "To see the commands too, listen to the controller's pair as well (PORT PORT2)."};
    return {Severity::Warning, FindingKind::HeardNothing, "Nothing is heard on the line.", counts,
            "Check that the tap is on the pair that carries data and that something drives the "
            "line: no controller is polling, or the tap reads the wrong pins."};
}

} // namespace findings
} // namespace deckhand
