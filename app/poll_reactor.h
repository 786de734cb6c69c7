// SPDX-License-Identifier: MIT
// The reactor on poll(): deckhand-cli's event loop and the tests'.
#pragma once

#include "app/reactor.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <poll.h>
#include <vector>

namespace deckhand {

class PollReactor final : public Reactor {
public:
    PollReactor();
    Handle watchReadable(int fd, Callback ready) override;
    Handle after(uint64_t microseconds, Callback due) override;
    void cancel(Handle handle) override;
    void post(Callback next) override;

    // Runs what is due: the posted continuations, then waits up to
    // `maxWait` (less when a deadline comes sooner) for a watched descriptor
    // and runs the callbacks of those readable and of the deadlines passed.
    // False when there was nothing to wait for at all.
    bool runOnce(std::chrono::milliseconds maxWait);
    // Runs the loop until `done()` holds or `bound` has passed; true when
    // it holds.
    template <class Predicate> bool runUntil(Predicate done, std::chrono::milliseconds bound) {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (!done()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            if (!runOnce(left) && !done()) return false;
        }
        return true;
    }
    // Whether anything is watched, due or posted.
    bool idle() const { return m_watches.empty() && m_timers.empty() && m_posted.empty(); }

private:
    struct Watch {
        Handle handle;
        int fd;
        Callback ready;
    };
    struct Timer {
        Handle handle;
        std::chrono::steady_clock::time_point due;
        Callback callback;
    };

    std::vector<Watch> m_watches;
    std::vector<Timer> m_timers;
    std::deque<Callback> m_posted;
    // Kept between turns so that a turn allocates nothing.
    std::vector<pollfd> m_entries;
    std::vector<Handle> m_due;
    Handle m_next = 1;
};

} // namespace deckhand
