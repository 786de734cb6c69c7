// SPDX-License-Identifier: MIT
// The passive monitor's words and byte rules: flag and event names, the
// sender a first byte names, and PARMRK marks undone.
#include "app/line_monitor.h"

#include <iterator>

namespace deckhand {

namespace {

constexpr const char* kFlagNames[] = {
    "gap",           "over_budget", "nak_resent",
    "no_reply_10ms", "no_reply",    "reply_without_command",
    "bad_checksum",  "line_error",  "stray",
    "short",         "break",       "driver_counted_errors",
    "port_gone",     "guess",
};

} // namespace

std::vector<std::string> monitorFlagNames(uint32_t flags) {
    std::vector<std::string> names;
    for (size_t bit = 0; bit < std::size(kFlagNames); ++bit)
        if ((flags & (1U << bit)) != 0) names.emplace_back(kFlagNames[bit]);
    return names;
}

const char* eventKindWord(MonitorEvent::Kind kind) {
    switch (kind) {
    case MonitorEvent::Kind::Exchange: return "exchange";
    case MonitorEvent::Kind::Command: return "command";
    case MonitorEvent::Kind::Reply: return "reply";
    // The events that are no message have the words their records carry.
    case MonitorEvent::Kind::Stray: return tapEventWord(TapEvent::Stray);
    case MonitorEvent::Kind::LineError: return tapEventWord(TapEvent::LineError);
    case MonitorEvent::Kind::PortGone: return tapEventWord(TapEvent::PortGone);
    }
    return "";
}

const char* eventDirection(const MonitorEvent& event) {
    if (event.kind == MonitorEvent::Kind::Exchange) return "both";
    switch (event.sender) {
    case Sender::Controller: return "controller";
    case Sender::Device: return "device";
    case Sender::Unknown: break;
    }
    return "";
}

Sender senderOfFirstByte(uint8_t first) {
    switch (first >> 4) {
    case 0x0:
    case 0x2:
    case 0x4:
    case 0x6: return Sender::Controller;
    case 0x1:
    case 0x7: return Sender::Device;
    default: return Sender::Unknown;
    }
}

void MarkDecoder::decode(Bytes raw, std::vector<Byte>& out) {
    for (const uint8_t b : raw) {
        switch (m_state) {
        case 0:
            if (b == 0xFF)
                m_state = 1;
            else
                out.push_back({b, false, false});
            break;
        case 1:
            if (b == 0xFF) {
                out.push_back({0xFF, false, false});
                m_state = 0;
            } else if (b == 0x00) {
                m_state = 2;
            } else {
                // Not a mark after all (a line without the doubling): both as heard.
                out.push_back({0xFF, false, false});
                out.push_back({b, false, false});
                m_state = 0;
            }
            break;
        default:
            // 0xFF 0x00 0x00 is a break, or a 00 byte with a parity or framing
            // error: the kernel marks both alike.
            out.push_back({b, true, b == 0x00});
            m_state = 0;
            break;
        }
    }
}

} // namespace deckhand
