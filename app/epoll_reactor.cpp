// SPDX-License-Identifier: MIT
// The reactor on epoll.
#include "app/epoll_reactor.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <sys/epoll.h>
#include <unistd.h>

namespace deckhand {

using Clock = std::chrono::steady_clock;

EpollReactor::EpollReactor() : m_epoll(::epoll_create1(EPOLL_CLOEXEC)) {}

EpollReactor::~EpollReactor() {
    if (m_epoll >= 0) ::close(m_epoll);
}

Reactor::Handle EpollReactor::watchReadable(int fd, Callback ready) {
    const Handle handle = m_next++;
    m_watches.emplace(handle, Watch{fd, std::move(ready)});
    m_byFd[fd].push_back(handle);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    // EEXIST: another watch of the same descriptor already registered it. A
    // descriptor closed and opened again under its number was dropped from
    // the set by the kernel, so it is added again here.
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) != 0 && errno == EEXIST)
        (void)::epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &event);
    return handle;
}

Reactor::Handle EpollReactor::after(uint64_t microseconds, Callback due) {
    const Handle handle = m_next++;
    const TimePoint at = Clock::now() + std::chrono::microseconds(microseconds);
    m_timers.emplace(std::make_pair(at, handle), std::move(due));
    m_timerDue.emplace(handle, at);
    return handle;
}

void EpollReactor::cancel(Handle handle) {
    if (handle == 0) return;
    if (const auto watch = m_watches.find(handle); watch != m_watches.end()) {
        const int fd = watch->second.fd;
        m_watches.erase(watch);
        std::vector<Handle>& handles = m_byFd[fd];
        std::erase(handles, handle);
        if (handles.empty()) {
            m_byFd.erase(fd);
            // Fails harmlessly when the descriptor is already closed.
            (void)::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
        }
        return;
    }
    if (const auto due = m_timerDue.find(handle); due != m_timerDue.end()) {
        m_timers.erase(std::make_pair(due->second, handle));
        m_timerDue.erase(due);
    }
}

void EpollReactor::post(Callback next) {
    m_posted.push_back(std::move(next));
}

bool EpollReactor::runOnce(std::chrono::milliseconds maxWait) {
    bool ran = false;
    if (!m_posted.empty()) {
        ran = true;
        for (size_t n = m_posted.size(); n > 0 && !m_posted.empty(); --n) {
            Callback next = std::move(m_posted.front());
            m_posted.pop_front();
            if (next) next();
        }
        maxWait = std::chrono::milliseconds(0);
    }
    if (m_watches.empty() && m_timers.empty()) return ran || !m_posted.empty();

    auto wait = maxWait;
    if (!m_timers.empty()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            m_timers.begin()->first.first - Clock::now());
        wait = std::min(wait, std::max(left, std::chrono::milliseconds(0)));
    }
    std::array<epoll_event, 64> events{};
    const int ready = ::epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()),
                                   static_cast<int>(wait.count()));
    if (ready < 0 && errno != EINTR) return false;

    m_ready.clear();
    for (int i = 0; i < ready; ++i) {
        const auto found = m_byFd.find(events[static_cast<size_t>(i)].data.fd);
        if (found != m_byFd.end())
            m_ready.insert(m_ready.end(), found->second.begin(), found->second.end());
    }
    for (const Handle handle : m_ready) {
        // The watch may have been cancelled by a callback run before it.
        const auto found = m_watches.find(handle);
        if (found == m_watches.end()) continue;
        const Callback callback = found->second.ready; // kept: it may cancel its watch
        callback();
    }
    const TimePoint now = Clock::now();
    while (!m_timers.empty() && m_timers.begin()->first.first <= now) {
        const auto first = m_timers.begin();
        const Handle handle = first->first.second;
        const Callback callback = std::move(first->second);
        m_timers.erase(first);
        m_timerDue.erase(handle);
        callback();
    }
    return true;
}

} // namespace deckhand
