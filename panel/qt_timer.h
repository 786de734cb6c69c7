// SPDX-License-Identifier: MIT
// The poll timer on Qt's event loop.
#pragma once

#include "app/services.h"

#include <QObject>

namespace deckhand {

class QtTimerService final : public TimerService {
public:
    QtTimerService();
    ~QtTimerService() override;
    QtTimerService(const QtTimerService&) = delete;
    QtTimerService& operator=(const QtTimerService&) = delete;

    // A precise repeating QTimer; 0.01 s periods must not be coarsened.
    std::unique_ptr<Timer> scheduleRepeating(double periodSeconds,
                                             std::function<void()> callback) override;

private:
    // Parent of the timers still alive, so that none outlives the service.
    QObject m_owner;
};

} // namespace deckhand
