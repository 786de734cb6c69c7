// SPDX-License-Identifier: MIT
// Connecting to a network serial server within a bound, and the deadlines its waits keep.
#pragma once

#include "serial/network_address.h"

#include <chrono>
#include <string>

namespace deckhand {

using Deadline = std::chrono::steady_clock::time_point;

inline Deadline deadlineIn(int milliseconds) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
}

// What is left until `deadline`, never below 0.
inline int millisecondsLeft(Deadline deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// A non-blocking socket connected to `address` (every address its name
// resolves to, in the resolver's order, all within `timeoutMs`), with
// TCP_NODELAY set; or -1 with errno set and `reason` saying why in words.
int connectWithin(const NetworkAddress& address, int timeoutMs, std::string& reason);

} // namespace deckhand
