// SPDX-License-Identifier: MIT
// The commands a profile names: by name as deckhand types them, or by their two bytes in hex.
#include "emulator/profile.h"

#include <array>

namespace deckhand::emulator {

namespace {

// Names as deckhand's own command set types them; the emulator keeps its own
// copy, being the device and sharing no code with the controller.
struct NamedCommand {
    const char* name;
    uint8_t cmd1;
    uint8_t cmd2;
};
constexpr std::array kCommandNames = {
    NamedCommand{"local-disable", 0x00, 0x0C},
    NamedCommand{"device-type-request", 0x00, 0x11},
    NamedCommand{"local-enable", 0x00, 0x1D},
    NamedCommand{"stop", 0x20, 0x00},
    NamedCommand{"play", 0x20, 0x01},
    NamedCommand{"record", 0x20, 0x02},
    NamedCommand{"standby-off", 0x20, 0x04},
    NamedCommand{"standby-on", 0x20, 0x05},
    NamedCommand{"eject", 0x20, 0x0F},
    NamedCommand{"fast-forward", 0x20, 0x10},
    NamedCommand{"jog-forward", 0x21, 0x11},
    NamedCommand{"var-forward", 0x21, 0x12},
    NamedCommand{"shuttle-forward", 0x21, 0x13},
    NamedCommand{"rewind", 0x20, 0x20},
    NamedCommand{"jog-reverse", 0x21, 0x21},
    NamedCommand{"var-reverse", 0x21, 0x22},
    NamedCommand{"shuttle-reverse", 0x21, 0x23},
    NamedCommand{"preroll", 0x20, 0x30},
    NamedCommand{"cue-up-with-data", 0x24, 0x31},
    NamedCommand{"cue", 0x24, 0x31},
    NamedCommand{"sync-play", 0x20, 0x34},
    NamedCommand{"full-ee-off", 0x20, 0x60},
    NamedCommand{"full-ee-on", 0x20, 0x61},
    NamedCommand{"timer-1-preset", 0x44, 0x00},
    NamedCommand{"user-bits-preset", 0x44, 0x05},
    NamedCommand{"timer-1-reset", 0x40, 0x08},
    NamedCommand{"in-entry", 0x40, 0x10},
    NamedCommand{"out-entry", 0x40, 0x11},
    NamedCommand{"in-data-preset", 0x44, 0x14},
    NamedCommand{"out-data-preset", 0x44, 0x15},
    NamedCommand{"in-flag-reset", 0x40, 0x20},
    NamedCommand{"out-flag-reset", 0x40, 0x21},
    NamedCommand{"preroll-time-preset", 0x44, 0x31},
    NamedCommand{"timer-mode-select", 0x41, 0x36},
    NamedCommand{"auto-mode-off", 0x40, 0x40},
    NamedCommand{"auto-mode-on", 0x40, 0x41},
    NamedCommand{"in-data-sense", 0x60, 0x10},
    NamedCommand{"out-data-sense", 0x60, 0x11},
    NamedCommand{"command-speed-sense", 0x60, 0x2E},
    NamedCommand{"preroll-time-sense", 0x60, 0x31},
    NamedCommand{"timer-mode-sense", 0x60, 0x36},
    NamedCommand{"current-time-sense", 0x61, 0x0C},
    NamedCommand{"status-sense", 0x61, 0x20},
};

} // namespace

std::optional<uint16_t> commandByName(const std::string& text) {
    for (const NamedCommand& c : kCommandNames)
        if (text == c.name) return commandKey(c.cmd1, c.cmd2);
    std::string hex;
    for (char ch : text)
        if (ch != ' ') hex += ch;
    if (hex.size() == 4 && hex.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) {
        const auto value = static_cast<uint16_t>(std::stoul(hex, nullptr, 16));
        return commandKey(static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value & 0xFF));
    }
    return std::nullopt;
}

} // namespace deckhand::emulator
