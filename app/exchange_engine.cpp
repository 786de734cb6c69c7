// SPDX-License-Identifier: MIT
// The exchange engine.
#include "app/exchange_engine.h"

#include <utility>

namespace deckhand {

ExchangeEngine::ExchangeEngine(Reactor& reactor, Syscalls& calls, Clock& clock)
    : m_reactor(reactor), m_calls(calls), m_clock(clock) {}

ExchangeEngine::~ExchangeEngine() {
    abandon();
}

void ExchangeEngine::receive(int fd, std::span<uint8_t> buffer, Done done, uint64_t deadline) {
    abandon();
    m_fd = fd;
    m_done = std::move(done);
    m_idleWakes = 0;
    m_reception.emplace(m_calls, m_clock, fd, buffer, deadline);
    if (m_reception->begin() == ReplyReception::Step::Done) {
        // Still from the loop, as every other ending is.
        m_timeout = m_reactor.after(0, [this] {
            m_timeout = 0;
            finish();
        });
        return;
    }
    m_watch = m_reactor.watchReadable(fd, [this] { woken(false); });
    waitForRead();
}

void ExchangeEngine::waitForRead() {
    m_reactor.cancel(m_timeout);
    // Bytes a network line holds already wake no descriptor: read them now.
    const uint64_t wait = m_calls.inputWaiting(m_fd) ? 0 : kReadWaitMicroseconds;
    m_timeout = m_reactor.after(wait, [this, wait] {
        m_timeout = 0;
        woken(wait != 0);
    });
}

void ExchangeEngine::woken(bool waitOver) {
    if (!m_reception) return;
    switch (m_reception->advance(waitOver)) {
    case ReplyReception::Step::Done: finish(); break;
    case ReplyReception::Step::Read:
        m_idleWakes = 0;
        waitForRead();
        break;
    case ReplyReception::Step::KeepWait:
        // A line that keeps waking with nothing to read would spin until
        // the time-out: after a few such wakes, take it as the time-out.
        if (++m_idleWakes > kIdleWakes) {
            m_idleWakes = 0;
            woken(true);
        } else if (m_timeout == 0) {
            waitForRead();
        }
        break;
    }
}

void ExchangeEngine::finish() {
    m_reactor.cancel(m_watch);
    m_reactor.cancel(m_timeout);
    m_watch = 0;
    m_timeout = 0;
    const Reply reply = m_reception ? m_reception->reply() : Reply{};
    m_reception.reset();
    // Taken out first: the callback may start the next reception.
    Done done = std::move(m_done);
    m_done = nullptr;
    if (done) done(reply);
}

void ExchangeEngine::abandon() {
    m_reactor.cancel(m_watch);
    m_reactor.cancel(m_timeout);
    m_watch = 0;
    m_timeout = 0;
    m_reception.reset();
    m_done = nullptr;
}

} // namespace deckhand
