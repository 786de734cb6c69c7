// SPDX-License-Identifier: MIT
// Ending Deckhand with a signal (Ctrl+C in its terminal, kill, the session
// going away) takes the same road as Quit, so an open port is closed and gets
// its own settings back instead of being left at the line's.
#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace deckhand {

class QuitOnSignals : public QObject {
    Q_OBJECT

public:
    // Hold SIGINT, SIGTERM and SIGHUP back from the calling thread and every
    // thread it starts later, and give a descriptor to read them from. Call
    // first thing in main, before Qt starts threads. On failure the signals
    // keep their usual effect and the result is -1.
    static int holdSignals();

    // Takes `signalFd` (from holdSignals) and calls `onSignal` from the event
    // loop for each signal read from it; `onSignal` defaults to
    // QCoreApplication::quit. With -1 it does nothing.
    explicit QuitOnSignals(int signalFd, std::function<void(int)> onSignal = {},
                           QObject* parent = nullptr);
    ~QuitOnSignals() override;

private:
    void readSignal();

    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    std::function<void(int)> m_onSignal;
};

} // namespace deckhand
