// SPDX-License-Identifier: MIT
// The reactor on poll().
#include "app/poll_reactor.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>

namespace deckhand {

using Clock = std::chrono::steady_clock;

PollReactor::PollReactor() {
    // Room for the usual few, so that an exchange allocates nothing here.
    m_watches.reserve(4);
    m_timers.reserve(4);
}

Reactor::Handle PollReactor::watchReadable(int fd, Callback ready) {
    const Handle handle = m_next++;
    m_watches.push_back({handle, fd, std::move(ready)});
    return handle;
}

Reactor::Handle PollReactor::after(uint64_t microseconds, Callback due) {
    const Handle handle = m_next++;
    m_timers.push_back(
        {handle, Clock::now() + std::chrono::microseconds(microseconds), std::move(due)});
    return handle;
}

void PollReactor::cancel(Handle handle) {
    if (handle == 0) return;
    std::erase_if(m_watches, [handle](const Watch& w) { return w.handle == handle; });
    std::erase_if(m_timers, [handle](const Timer& t) { return t.handle == handle; });
}

void PollReactor::post(Callback next) {
    m_posted.push_back(std::move(next));
}

bool PollReactor::runOnce(std::chrono::milliseconds maxWait) {
    bool ran = false;
    if (!m_posted.empty()) {
        ran = true;
        // Only those posted before now; what they post runs on the next turn.
        for (size_t n = m_posted.size(); n > 0 && !m_posted.empty(); --n) {
            Callback next = std::move(m_posted.front());
            m_posted.pop_front();
            if (next) next();
        }
        maxWait = std::chrono::milliseconds(0);
    }
    if (m_watches.empty() && m_timers.empty()) return ran || !m_posted.empty();

    auto wait = maxWait;
    const auto now = Clock::now();
    for (const Timer& timer : m_timers) {
        // Rounded up, so that a wait never ends just short of its deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(timer.due - now);
        wait = std::min(wait, std::max(left, std::chrono::milliseconds(0)));
    }
    std::vector<pollfd>& entries = m_entries;
    entries.clear();
    for (const Watch& watch : m_watches)
        entries.push_back({watch.fd, POLLIN, 0});
    const int ready = ::poll(entries.data(), entries.size(), static_cast<int>(wait.count()));
    if (ready < 0 && errno != EINTR) return false;

    std::vector<Handle>& due = m_due;
    due.clear();
    for (size_t i = 0; ready > 0 && i < entries.size(); ++i)
        if (entries[i].revents != 0) due.push_back(m_watches[i].handle);
    for (Handle handle : due) {
        // The watch may have been cancelled by a callback run before it.
        const auto found = std::find_if(m_watches.begin(), m_watches.end(),
                                        [handle](const Watch& w) { return w.handle == handle; });
        if (found == m_watches.end()) continue;
        const Callback ready = found->ready; // kept: the callback may cancel its watch
        ready();
    }
    const auto after = Clock::now();
    for (;;) {
        const auto found = std::find_if(m_timers.begin(), m_timers.end(),
                                        [after](const Timer& t) { return t.due <= after; });
        if (found == m_timers.end()) break;
        const Callback callback = std::move(found->callback);
        m_timers.erase(found);
        callback();
    }
    return true;
}

} // namespace deckhand
