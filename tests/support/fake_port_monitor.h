// SPDX-License-Identifier: MIT
// A port monitor in memory: a test announces changes, which wake a real
// descriptor (a pipe) as udev's socket would, and receive() hands them on.
#pragma once

#include "serial/port_monitor.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace deckhand::test {

class FakePortMonitor : public PortMonitor {
public:
    FakePortMonitor() {
        if (::pipe2(m_pipe, O_NONBLOCK | O_CLOEXEC) != 0) m_pipe[0] = m_pipe[1] = -1;
    }
    ~FakePortMonitor() override {
        for (int end : m_pipe)
            if (end >= 0) ::close(end);
    }
    FakePortMonitor(const FakePortMonitor&) = delete;
    FakePortMonitor& operator=(const FakePortMonitor&) = delete;

    bool ok() const { return m_pipe[0] >= 0; }
    int fd() const override { return m_pipe[0]; }

    // Queues `changes` and makes the descriptor readable.
    void announce(std::vector<PortChange> changes) {
        for (PortChange& change : changes)
            m_waiting.push_back(std::move(change));
        const char wake = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_pipe[1], &wake, 1);
    }

    std::vector<PortChange> receive() override {
        ++receives;
        char drain[64];
        while (::read(m_pipe[0], drain, sizeof drain) > 0) {
        }
        return std::exchange(m_waiting, {});
    }

    int receives = 0;

private:
    int m_pipe[2] = {-1, -1};
    std::vector<PortChange> m_waiting;
};

} // namespace deckhand::test
