// SPDX-License-Identifier: MIT
#include "panel/qt_timer.h"

#include <cmath>

namespace deckhand {

QtPollTimer::QtPollTimer() {
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setSingleShot(false);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { fire(); });
}

QtPollTimer::~QtPollTimer() {
    m_timer.stop();
}

void QtPollTimer::setCallback(std::function<void()> callback) {
    m_callback = std::move(callback);
}

void QtPollTimer::start(double periodSeconds) {
    const double ms = std::round(periodSeconds * 1000.0);
    // QTimer::start restarts a running timer: the next firing is one period on.
    m_timer.start(ms < 0 ? 0 : ms > 2e9 ? 2000000000 : static_cast<int>(ms));
}

void QtPollTimer::stop() {
    m_timer.stop();
}

bool QtPollTimer::isActive() const {
    return m_timer.isActive();
}

void QtPollTimer::fire() {
    // A firing already on its way when the timer was stopped must not run.
    if (m_timer.isActive() && m_callback) m_callback();
}

} // namespace deckhand
