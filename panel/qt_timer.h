// SPDX-License-Identifier: MIT
// The poll timer on Qt's event loop.
#pragma once

#include "app/services.h"

#include <QTimer>

#include <functional>

namespace deckhand {

// One precise repeating QTimer, made once and re-armed in place: 0.01 s
// periods must not be coarsened, and a step must not build a timer.
class QtPollTimer final : public PollTimer {
public:
    QtPollTimer();
    // Stops the timer: nothing fires once it is gone.
    ~QtPollTimer() override;
    QtPollTimer(const QtPollTimer&) = delete;
    QtPollTimer& operator=(const QtPollTimer&) = delete;

    void setCallback(std::function<void()> callback) override;
    void start(double periodSeconds) override;
    void stop() override;
    bool isActive() const override;

private:
    void fire();

    QTimer m_timer;
    std::function<void()> m_callback;
};

} // namespace deckhand
