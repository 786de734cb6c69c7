// SPDX-License-Identifier: MIT
// Helpers shared by the deck's framing (deck.cpp), its command handling
// (deck_commands.cpp) and its motion (deck_motion.cpp); not part of the
// emulator's interface.
#pragma once

#include "emulator/deck.h"

#include <cstdint>
#include <vector>

namespace deckhand::emulator::detail {

inline constexpr int64_t kDayUs = 86'400LL * 1'000'000LL;
inline constexpr int64_t kPpm = 1'000'000; // play speed in millionths
// The speed data a speed sense reports for play and for winding (10x).
inline constexpr uint8_t kPlaySpeedData = 64;
inline constexpr uint8_t kWindSpeedData = 96;

// A tape position brought within one day.
inline int64_t wrapped(int64_t tapeUs) {
    return (tapeUs % kDayUs + kDayUs) % kDayUs;
}

inline bool isRunning(Transport t) {
    return t == Transport::Playing || t == Transport::Recording;
}

inline uint8_t bcd(int value) {
    return static_cast<uint8_t>(((value / 10) << 4) | (value % 10));
}

inline std::vector<uint8_t> sealed(std::vector<uint8_t> message) {
    message.push_back(checksum(message));
    return message;
}

inline std::vector<uint8_t> nak(uint8_t errorBits) {
    return sealed({0x11, 0x12, errorBits});
}

inline std::vector<uint8_t> ack() {
    return {0x10, 0x01, 0x11};
}

} // namespace deckhand::emulator::detail
