// SPDX-License-Identifier: MIT
// The floors' wire work: the poll sequence's exchanges on a line, one a step,
// from a precise single-shot timer re-armed at the end of each step (as
// Deckhand re-arms its poll timer), each reply read to its end at once.
#pragma once

#include "protocol/catalogue.h"
#include "protocol/messages.h"
#include "serial/clock.h"
#include "serial/exchange.h"
#include "serial/line.h"
#include "serial/syscalls.h"

#include <QObject>
#include <QTimer>

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <utility>

namespace deckhand::bench {

class FloorPoller {
public:
    // Calls `shown` with each complete reply.
    FloorPoller(const char* path, std::function<void(Bytes reply)> shown)
        : m_shown(std::move(shown)) {
        m_opened = openLine(m_syscalls, path);
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { step(); });
    }
    ~FloorPoller() {
        m_timer.stop();
        if (m_opened.line.fd >= 0) closeLine(m_syscalls, m_opened.line);
    }
    FloorPoller(const FloorPoller&) = delete;
    FloorPoller& operator=(const FloorPoller&) = delete;

    bool ok() const { return m_opened.ok(); }
    // Sets the deck playing, as the bench does with Deckhand, so that the
    // time code changes, then polls.
    void start() {
        const int play = transportCommand(Transport::Play);
        sendMessage(m_syscalls, m_opened.line.fd, kCommands[static_cast<size_t>(play)].message);
        receiveReply(m_syscalls, m_clock, m_opened.line.fd, m_reply);
        m_timer.start(kPeriodMs);
    }

private:
    static constexpr int kPeriodMs = 10;

    void step() {
        const Bytes message = kCommands[static_cast<size_t>(kPollSequence[m_next])].message;
        m_next = (m_next + 1) % kPollSequence.size();
        sendMessage(m_syscalls, m_opened.line.fd, message);
        const Reply got = receiveReply(m_syscalls, m_clock, m_opened.line.fd, m_reply);
        if (got.outcome == ReplyOutcome::Complete)
            m_shown(Bytes(m_reply.data(), static_cast<size_t>(got.count)));
        m_timer.start(kPeriodMs);
    }

    Syscalls m_syscalls;
    SteadyClock m_clock;
    OpenResult m_opened;
    QTimer m_timer;
    std::array<uint8_t, 256> m_reply{};
    size_t m_next = 0;
    std::function<void(Bytes reply)> m_shown;
};

} // namespace deckhand::bench
