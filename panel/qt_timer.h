// SPDX-License-Identifier: MIT
// The poll timer on Qt's event loop.
#pragma once

#include "app/services.h"

#include <QTimer>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace deckhand {

// One repeating timer for the window's life, re-armed in place: 0.01 s
// periods must not be coarsened, and a step must build nothing.
//
// It is a kernel timer (timerfd) watched by the event loop: the loop wakes
// the moment the period is over, where a QTimer's wait is rounded up to the
// next whole millisecond by the loop's poll, and re-arming it is one system
// call, where QTimer::start registers a new timer record each time. Where no
// kernel timer can be had, a precise QTimer does the same work.
class QtPollTimer final : public PollTimer {
public:
    enum class Clock {
        Kernel, // a timerfd; a QTimer if none can be made
        QtTimer // a precise QTimer
    };

    explicit QtPollTimer(Clock clock = Clock::Kernel);
    // Stops the timer: nothing fires once it is gone.
    ~QtPollTimer() override;
    QtPollTimer(const QtPollTimer&) = delete;
    QtPollTimer& operator=(const QtPollTimer&) = delete;

    void setCallback(std::function<void()> callback) override;
    void start(double periodSeconds) override;
    void stop() override;
    bool isActive() const override;

    // Which of the two keeps time; Clock::QtTimer when the kernel timer was
    // not asked for or could not be made.
    Clock clock() const { return m_fd >= 0 ? Clock::Kernel : Clock::QtTimer; }
    // Whether the event loop is still to be woken for this timer. A stopped
    // kernel timer is disarmed at its next expiry, not at stop().
    bool wakesTheLoop() const;

private:
    void fire();
    void kernelTimerReady();

    int m_fd = -1;
    // Made at the first start, when the event loop that watches it exists.
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_timer;
    bool m_active = false;
    std::function<void()> m_callback;
};

} // namespace deckhand
