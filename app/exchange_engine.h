// SPDX-License-Identifier: MIT
// The exchange engine: one reply read at a time without blocking its caller,
// the line watched through a reactor between reads.
#pragma once

#include "app/reactor.h"
#include "serial/exchange.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace deckhand {

class ExchangeEngine {
public:
    using Done = std::function<void(const Reply&)>;

    ExchangeEngine(Reactor& reactor, Syscalls& calls, Clock& clock);
    ~ExchangeEngine();
    ExchangeEngine(const ExchangeEngine&) = delete;
    ExchangeEngine& operator=(const ExchangeEngine&) = delete;

    // Starts reading one reply on `fd` into `buffer` (which must stay) with
    // receiveReply's rules; `done` runs once from the reactor with the
    // reply, unless the reception is abandoned first. One at a time.
    void receive(int fd, std::span<uint8_t> buffer, Done done,
                 uint64_t deadline = kReplyDeadlineMicroseconds);
    bool busy() const { return m_reception.has_value(); }
    // Ends a reception in flight at once: no callback, nothing watched.
    void abandon();

private:
    // Arms the wait for the next read: readable, or the read's time-out.
    void waitForRead();
    void woken(bool waitOver);
    void finish();

    Reactor& m_reactor;
    Syscalls& m_calls;
    Clock& m_clock;
    int m_fd = -1;
    std::optional<ReplyReception> m_reception;
    Done m_done;
    Reactor::Handle m_watch = 0;
    Reactor::Handle m_timeout = 0;
    static constexpr int kIdleWakes = 16;
    int m_idleWakes = 0;
};

} // namespace deckhand
