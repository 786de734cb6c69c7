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
}

Reactor::Handle QtReactor::watchReadable(int fd, Callback ready) {
    const Handle handle = m_next++;
    auto notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, &m_context,
                     [this, handle] { fire(handle, false); });
    m_entries.emplace(handle, Entry{std::move(notifier), std::move(ready)});
    return handle;
}

Reactor::Handle QtReactor::after(uint64_t microseconds, Callback due) {
    const Handle handle = m_next++;
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer.get(), &QTimer::timeout, &m_context,
                     [this, handle] { fire(handle, true); });
    // Whole milliseconds, rounded up: a wait never ends short of its time.
    timer->start(static_cast<int>((microseconds + 999) / 1000));
    m_entries.emplace(handle, Entry{std::move(timer), std::move(due)});
    return handle;
}

void QtReactor::cancel(Handle handle) {
    const auto found = m_entries.find(handle);
    if (found == m_entries.end()) return;
    // Perhaps inside its own signal: the object goes once the loop is back.
    QObject* source = found->second.source.release();
    if (auto* notifier = qobject_cast<QSocketNotifier*>(source)) notifier->setEnabled(false);
    if (auto* timer = qobject_cast<QTimer*>(source)) timer->stop();
    QObject::disconnect(source, nullptr, &m_context, nullptr);
    source->deleteLater();
    m_entries.erase(found);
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
