// SPDX-License-Identifier: MIT
#include "panel/qt_timer.h"

#include <QPointer>
#include <QTimer>

#include <cmath>

namespace deckhand {

namespace {

class QtTimer final : public Timer {
public:
    QtTimer(QTimer* timer, std::shared_ptr<bool> live) : m_timer(timer), m_live(std::move(live)) {}
    ~QtTimer() override { invalidate(); }

    void invalidate() override {
        *m_live = false;
        if (m_timer) {
            m_timer->stop();
            // The callback may be the one invalidating: the QTimer is still
            // inside its timeout signal then, so it goes when control returns.
            m_timer->deleteLater();
            m_timer = nullptr;
        }
    }

private:
    QPointer<QTimer> m_timer;
    std::shared_ptr<bool> m_live;
};

} // namespace

QtTimerService::QtTimerService() = default;

QtTimerService::~QtTimerService() = default;

std::unique_ptr<Timer> QtTimerService::scheduleRepeating(double periodSeconds,
                                                         std::function<void()> callback) {
    auto* timer = new QTimer(&m_owner);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(false);
    const double ms = std::round(periodSeconds * 1000.0);
    timer->setInterval(ms < 0 ? 0 : ms > 2e9 ? 2000000000 : static_cast<int>(ms));
    auto live = std::make_shared<bool>(true);
    QObject::connect(timer, &QTimer::timeout, timer, [live, callback = std::move(callback)] {
        // A firing already queued when the timer was invalidated must not run.
        if (*live) callback();
    });
    timer->start();
    return std::make_unique<QtTimer>(timer, std::move(live));
}

} // namespace deckhand
