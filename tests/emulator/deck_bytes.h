// SPDX-License-Identifier: MIT
// Bytes for tests that talk to the emulated deck directly: messages sealed
// with their checksum, BCD fields, and one exchange at a given clock reading.
#pragma once

#include "emulator/deck.h"

#include <cstdint>
#include <vector>

namespace deckhand::test {

using Bytes = std::vector<uint8_t>;

inline const Bytes kAck = {0x10, 0x01, 0x11};

// The message with its checksum byte (low 8 bits of the sum) appended.
inline Bytes sealed(Bytes message) {
    unsigned sum = 0;
    for (uint8_t b : message)
        sum += b;
    message.push_back(static_cast<uint8_t>(sum & 0xFF));
    return message;
}

inline uint8_t bcd(int value) {
    return static_cast<uint8_t>((value / 10) << 4 | value % 10);
}

// A deck answering the whole command set at `fps`.
inline emulator::DeckOptions allCommands(int fps = 25) {
    emulator::DeckOptions options;
    options.allCommands = true;
    options.fps = fps;
    return options;
}

// `command` received at `now`, and what the deck has to send by then.
inline Bytes exchangeAt(emulator::Deck& deck, const Bytes& command, uint64_t now) {
    deck.receive(command, now);
    return deck.takeDue(now);
}

} // namespace deckhand::test
