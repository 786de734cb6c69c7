// SPDX-License-Identifier: MIT
// What a UART set one way makes of bytes sent by a UART set another way: a
// bit-level model of the line, used when the deck's own speed or parity is
// not the controller's.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <termios.h>
#include <vector>

namespace deckhand::emulator {

enum class Parity { None, Odd, Even };

// One end's character format: always one start and one stop bit.
struct UartSettings {
    int baud = 38400;
    int dataBits = 8; // 5 to 8
    Parity parity = Parity::Odd;
    bool operator==(const UartSettings&) const = default;
};

// "38400 8O1".
std::string settingsText(const UartSettings& settings);
// "19200,8N1" (the --line-settings form); nullopt for anything else. The
// speed is one a serial port offers (300 to 230400).
std::optional<UartSettings> parseLineSettings(const std::string& text);
// The settings a termios carries (speed, CSIZE, PARENB/PARODD); nullopt for a
// speed it does not name. `parityFlagKept` false reads a pseudo-terminal's,
// whose driver clears PARENB whatever was set and keeps PARODD: odd parity is
// then told by PARODD alone, and its absence reads as none.
std::optional<UartSettings> settingsOf(const struct termios& attrs, bool parityFlagKept = true);

// One character as the receiving UART framed it.
struct ReceivedChar {
    uint8_t byte = 0;
    bool parityError = false;
    bool framingError = false;
    // Every bit low through the stop bit: the line held at space.
    bool lineBreak = false;
    bool operator==(const ReceivedChar&) const = default;
};

// The characters a receiver at `receiver` frames from `sent`, written back
// to back (no idle time between characters) by a transmitter at `sender`.
// The line idles high before and after. The receiver starts a character at a
// fall from high to low, samples each bit at its middle by its own clock, and
// looks for the next start only after it has sampled the stop bit, and only
// once the line has been high again.
std::vector<ReceivedChar> receiveAcross(std::span<const uint8_t> sent, const UartSettings& sender,
                                        const UartSettings& receiver);

// What Linux's terminal layer hands a reader for these characters under the
// receiver's input flags: errors pass unseen without INPCK; with it an errored
// character is dropped (IGNPAR), marked FF 00 c (PARMRK) or read as 00. A
// break is noticed only under IGNBRK, BRKINT or PARMRK (dropped, 00, or
// FF 00 00), else it is a plain 00. A real FF reads FF FF under PARMRK.
std::vector<uint8_t> deliveredBytes(std::span<const ReceivedChar> chars, tcflag_t inputFlags);

} // namespace deckhand::emulator
