// SPDX-License-Identifier: MIT
// The commands Deckhand can send: one row each, with its bytes, its pop-up
// title and the transport button that sends it. The command index is the row.
#pragma once

#include "protocol/messages.h"

#include <array>
#include <string_view>

namespace deckhand {

// The four transport buttons, which both send a command and show a lamp.
enum class Transport { None, Stop, Play, Rewind, FastFwd };

// A message's bytes as static storage, for a row that has no named constant:
// kMessage<0x20, 0x05, 0x25>.
template <uint8_t... Bytes> inline constexpr uint8_t kMessage[] = {Bytes...};

struct Command {
    std::string_view name;
    Bytes message;
    // The pop-up's item for it; empty when the operator does not send it by
    // hand (the deck's own replies).
    std::string_view popupTitle;
    Transport transport = Transport::None;
};

// The command table in command index order. A row added here is offered in
// the pop-up (when it has a title) and can be sent by its index.
inline constexpr std::array kCommands = {
    Command{"Device Type Request", kDeviceTypeRequestMsg, "Device Type Request"},
    Command{"Ack", kAckMsg, ""},
    Command{"Nak", kNakMsg, ""},
    Command{"Stop", kStopMsg, "Stop", Transport::Stop},
    Command{"Play", kPlayMsg, "Play", Transport::Play},
    Command{"Record", kRecordMsg, "Record"},
    Command{"Eject", kEjectMsg, "Eject"},
    Command{"Fast Forward", kFastFwdMsg, "Fast Forward", Transport::FastFwd},
    Command{"Rewind", kRewindMsg, "Rewind", Transport::Rewind},
    Command{"Current Time Sense (LTC)", kCurrTimeSenseLTCMsg, "Current Time Sense (LTC)"},
    Command{"Current Time Sense (VITC)", kCurrTimeSenseVITCMsg, "Current Time Sense (VITC)"},
    Command{"Status Sense (bytes 0-8)", kStatusSenseMsg, "Status Sense (bytes 0-8)"},
    Command{"Status Sense (bytes 2-11)", kStatusSenseVVTRMsg, "Status Sense (bytes 2-11)"},
};

inline constexpr int kCommandCount = static_cast<int>(kCommands.size());

// Command indices by name, where the code needs one.
enum CommandIndex : int {
    kDeviceTypeRequestIndex = 0,
    kAckIndex = 1,
    kNakIndex = 2,
    kStopIndex = 3,
    kPlayIndex = 4,
    kRecordIndex = 5,
    kEjectIndex = 6,
    kFastFwdIndex = 7,
    kRewindIndex = 8,
    kCurrTimeSenseLTCIndex = 9,
    kCurrTimeSenseVITCIndex = 10,
    kStatusSenseIndex = 11,
    kStatusSenseVVTRIndex = 12,
};

// The poll sequence: command indices, one per poll step.
inline constexpr std::array<int, 7> kPollSequence = {
    kDeviceTypeRequestIndex, kCurrTimeSenseLTCIndex, kCurrTimeSenseLTCIndex, kStatusSenseIndex,
    kCurrTimeSenseLTCIndex,  kCurrTimeSenseLTCIndex, kCurrTimeSenseLTCIndex,
};

// The command index a transport button sends, or -1 for None.
constexpr int transportCommand(Transport transport) {
    for (int i = 0; i < kCommandCount; ++i)
        if (transport != Transport::None &&
            kCommands[static_cast<size_t>(i)].transport == transport)
            return i;
    return -1;
}

// The catalogue's name for a message: the row whose bytes, less the
// checksum, begin it; empty when there is none.
std::string_view commandName(Bytes message);

} // namespace deckhand
