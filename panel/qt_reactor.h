// SPDX-License-Identifier: MIT
// The reactor on Qt's event loop: the window's exchanges wait in it.
#pragma once

#include "app/reactor.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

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
    struct Entry {
        std::unique_ptr<QObject> source; // the notifier or the timer
        Callback callback;
    };
    void fire(Handle handle, bool once);

    QObject m_context; // posted continuations die with the reactor
    std::map<Handle, Entry> m_entries;
    Handle m_next = 1;
};

} // namespace deckhand
