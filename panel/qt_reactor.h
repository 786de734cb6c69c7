// SPDX-License-Identifier: MIT
// The reactor on Qt's event loop: the window's exchanges wait in it.
#pragma once

#include "app/reactor.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace deckhand {

class QtReactor final : public Reactor {
public:
    QtReactor();
    ~QtReactor() override;
    QtReactor(const QtReactor&) = delete;
    QtReactor& operator=(const QtReactor&) = delete;

    Handle watchReadable(int fd, Callback ready) override;
    Handle after(uint64_t microseconds, Callback due) override;
    void cancel(Handle handle) override;
    void post(Callback next) override;

    // Runs the event loop until `done()` holds or `bound` has passed; true
    // when it holds. For tests and for a front end that must wait.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds bound);

private:
    // A notifier or a timer and the wait it serves now. Each is kept for
    // the next wait rather than made and deleted for every exchange.
    struct Source {
        std::unique_ptr<QObject> object;
        Handle handle = 0;
    };
    struct Entry {
        std::unique_ptr<Source> source;
        Callback callback;
    };
    void fire(Handle handle, bool once);

    QObject m_context; // posted continuations die with the reactor
    std::map<Handle, Entry> m_entries;
    std::vector<std::unique_ptr<Source>> m_idleNotifiers;
    std::vector<std::unique_ptr<Source>> m_idleTimers;
    Handle m_next = 1;
};

} // namespace deckhand
