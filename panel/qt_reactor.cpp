// SPDX-License-Identifier: MIT
// The reactor on Qt's event loop.
#include "panel/qt_reactor.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

namespace deckhand {

QtReactor::QtReactor() = default;

QtReactor::~QtReactor() {
    m_entries.clear();
    m_idleNotifiers.clear();
    m_idleTimers.clear();
}

Reactor::Handle QtReactor::watchReadable(int fd, Callback ready) {
    const Handle handle = m_next++;
    std::unique_ptr<Source> source;
    if (m_idleNotifiers.empty()) {
        source = std::make_unique<Source>();
        auto notifier = std::make_unique<QSocketNotifier>(QSocketNotifier::Read);
        Source* kept = source.get();
        QObject::connect(notifier.get(), &QSocketNotifier::activated, &m_context,
                         [this, kept] { fire(kept->handle, false); });
        source->object = std::move(notifier);
    } else {
        source = std::move(m_idleNotifiers.back());
        m_idleNotifiers.pop_back();
    }
    source->handle = handle;
    auto* notifier = static_cast<QSocketNotifier*>(source->object.get());
    notifier->setSocket(fd);
    notifier->setEnabled(true);
    m_entries.emplace(handle, Entry{std::move(source), std::move(ready)});
    return handle;
}

Reactor::Handle QtReactor::after(uint64_t microseconds, Callback due) {
    const Handle handle = m_next++;
    std::unique_ptr<Source> source;
    if (m_idleTimers.empty()) {
        source = std::make_unique<Source>();
        auto timer = std::make_unique<QTimer>();
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        Source* kept = source.get();
        QObject::connect(timer.get(), &QTimer::timeout, &m_context,
                         [this, kept] { fire(kept->handle, true); });
        source->object = std::move(timer);
    } else {
        source = std::move(m_idleTimers.back());
        m_idleTimers.pop_back();
    }
    source->handle = handle;
    // Whole milliseconds, rounded up: a wait never ends short of its time.
    static_cast<QTimer*>(source->object.get())
        ->start(static_cast<int>((microseconds + 999) / 1000));
    m_entries.emplace(handle, Entry{std::move(source), std::move(due)});
    return handle;
}

void QtReactor::cancel(Handle handle) {
    const auto found = m_entries.find(handle);
    if (found == m_entries.end()) return;
    // Perhaps inside its own signal: the object is only stopped, and kept.
    std::unique_ptr<Source> source = std::move(found->second.source);
    m_entries.erase(found);
    source->handle = 0;
    if (auto* notifier = qobject_cast<QSocketNotifier*>(source->object.get())) {
        notifier->setEnabled(false);
        m_idleNotifiers.push_back(std::move(source));
    } else if (auto* timer = qobject_cast<QTimer*>(source->object.get())) {
        timer->stop();
        m_idleTimers.push_back(std::move(source));
    }
}

void QtReactor::post(Callback next) {
    QMetaObject::invokeMethod(&m_context, std::move(next), Qt::QueuedConnection);
}

void QtReactor::fire(Handle handle, bool once) {
    const auto found = m_entries.find(handle);
    if (found == m_entries.end()) return;
    // A copy: the callback may cancel its own entry.
    const Callback callback = found->second.callback;
    if (once) cancel(handle);
    if (callback) callback();
}

bool QtReactor::runUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    QTimer wake; // so that the loop is never left waiting past the bound
    wake.start(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace deckhand
