// SPDX-License-Identifier: MIT
// The reactor on a virtual time line, for controllers on in-memory syscalls:
// no descriptor there is real, so no watch ever fires and every wait ends
// at its deadline, at once when the loop is run.
#pragma once

#include "app/reactor.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <vector>

namespace deckhand::test {

class FakeReactor final : public Reactor {
public:
    Handle watchReadable(int fd, Callback ready) override {
        watches.push_back({m_next, fd, std::move(ready)});
        return m_next++;
    }
    Handle after(uint64_t microseconds, Callback due) override {
        m_timers.push_back({m_next, now + microseconds, std::move(due)});
        return m_next++;
    }
    void cancel(Handle handle) override {
        std::erase_if(watches, [handle](const Watch& w) { return w.handle == handle; });
        std::erase_if(m_timers, [handle](const Timer& t) { return t.handle == handle; });
    }
    void post(Callback next) override { m_posted.push_back(std::move(next)); }

    // Runs what was posted, or else moves the time on to the first deadline
    // and runs it. False when nothing was left to run.
    bool runOnce() {
        if (!m_posted.empty()) {
            const Callback next = std::move(m_posted.front());
            m_posted.pop_front();
            next();
            return true;
        }
        if (m_timers.empty()) return false;
        auto first = m_timers.begin();
        for (auto t = m_timers.begin(); t != m_timers.end(); ++t)
            if (t->due < first->due) first = t;
        now = first->due;
        const Callback due = std::move(first->callback);
        m_timers.erase(first);
        due();
        return true;
    }
    template <class Predicate> bool runUntil(Predicate done, std::chrono::milliseconds /*bound*/) {
        while (!done())
            if (!runOnce()) return false;
        return true;
    }

    struct Watch {
        Handle handle;
        int fd;
        Callback ready;
    };
    std::vector<Watch> watches;
    uint64_t now = 0; // microseconds

private:
    struct Timer {
        Handle handle;
        uint64_t due;
        Callback callback;
    };
    std::vector<Timer> m_timers;
    std::deque<Callback> m_posted;
    Handle m_next = 1;
};

} // namespace deckhand::test
