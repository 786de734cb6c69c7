// SPDX-License-Identifier: MIT
// The reactor on epoll: as PollReactor, but each descriptor is registered
// once, so that a turn costs what is ready rather than what is watched (a
// monitor of tens of links, whose tty poll is dear).
#pragma once

#include "app/reactor.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <unordered_map>
#include <vector>

namespace deckhand {

class EpollReactor final : public Reactor {
public:
    EpollReactor();
    ~EpollReactor() override;
    EpollReactor(const EpollReactor&) = delete;
    EpollReactor& operator=(const EpollReactor&) = delete;

    // False when the kernel gave no epoll descriptor (nothing will be watched).
    bool ok() const { return m_epoll >= 0; }

    Handle watchReadable(int fd, Callback ready) override;
    Handle after(uint64_t microseconds, Callback due) override;
    void cancel(Handle handle) override;
    void post(Callback next) override;

    // As PollReactor::runOnce: the posted continuations, then a wait of at
    // most `maxWait` (less when a deadline comes sooner), the ready
    // descriptors' callbacks and the deadlines passed.
    bool runOnce(std::chrono::milliseconds maxWait);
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
    bool idle() const { return m_watches.empty() && m_timers.empty() && m_posted.empty(); }

private:
    struct Watch {
        int fd;
        Callback ready;
    };
    using TimePoint = std::chrono::steady_clock::time_point;

    int m_epoll = -1;
    std::unordered_map<Handle, Watch> m_watches;
    std::unordered_map<int, std::vector<Handle>> m_byFd;
    // Deadlines by when they fall due, then by the order they were set.
    std::map<std::pair<TimePoint, Handle>, Callback> m_timers;
    std::unordered_map<Handle, TimePoint> m_timerDue;
    std::deque<Callback> m_posted;
    std::vector<Handle> m_ready; // kept between turns
    Handle m_next = 1;
};

} // namespace deckhand
