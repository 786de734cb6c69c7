// SPDX-License-Identifier: MIT
// Monotonic microseconds, behind a seam so that a test can script the time.
#pragma once

#include <cstdint>

namespace deckhand {

class Clock {
public:
    virtual ~Clock() = default;
    virtual uint64_t microseconds() = 0;
};

class SteadyClock final : public Clock {
public:
    uint64_t microseconds() override;
};

} // namespace deckhand
