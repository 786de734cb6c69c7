// SPDX-License-Identifier: MIT
// The monotonic clock of the real program.
#include "serial/clock.h"

#include <chrono>

namespace deckhand {

uint64_t SteadyClock::microseconds() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

} // namespace deckhand
