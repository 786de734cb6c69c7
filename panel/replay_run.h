// SPDX-License-Identifier: MIT
// Replaying a recorded link in the window: File > Replay… sends a capture's
// commands on the open line with the recorded pauses, on the event loop, and
// shows where the deck's replies differ from the recorded ones in the log.
#pragma once

#include "app/exchange_observer.h"
#include "app/replay_comparison.h"
#include "emulator/replay.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstddef>
#include <cstdint>

class QAction;
class QMenu;
class QWidget;

namespace deckhand {

class SerialController;

class ReplayRun final : public QObject, public ExchangeObserver {
    Q_OBJECT

public:
    // Adds Replay… and Stop Replay to `fileMenu` before `before`. The
    // controller's rows go on to `views` (the log and the window's other
    // views) as they did; a replayed exchange's row says what differed.
    ReplayRun(SerialController& controller, ExchangeObserver& views, QMenu* fileMenu,
              QAction* before, QWidget* window);
    ~ReplayRun() override;
    ReplayRun(const ReplayRun&) = delete;
    ReplayRun& operator=(const ReplayRun&) = delete;

    // Reads the capture at `path` and starts sending its commands. False when
    // it cannot be read (a message box shows the reader's error) or no line
    // is open; nothing is sent then.
    bool start(const QString& path);
    // Ends the replay with its summary in the status bar. Harmless when idle.
    void stop();
    bool running() const { return m_running; }

    QAction* replayAction() const { return m_replay; }
    QAction* stopAction() const { return m_stop; }
    // How far the replay (running or last) got.
    size_t sentCount() const { return m_sent; }
    size_t differingCount() const { return m_differing; }

    void exchanged(const ExchangeRecord& record) override;
    void exchangedFacts(const ExchangeFacts& facts, const StatusMemory& before) override;

signals:
    void finished();

private:
    void chooseCapture();
    void updateActions();
    void scheduleNext();
    void sendNext();
    void check();
    void finish(const QString& why);

    SerialController& m_controller;
    ExchangeObserver& m_views;
    QWidget* m_window;
    QAction* m_replay;
    QAction* m_stop;
    QTimer m_pause; // until the next recorded command is due
    QTimer m_watch; // the line closed, or a send that never became an exchange
    QElapsedTimer m_clock;
    QElapsedTimer m_awaitingSince;

    emulator::Recording m_recording;
    ReplayOptions m_options;
    bool m_running = false;
    bool m_awaiting = false;
    size_t m_next = 0;
    size_t m_sent = 0;
    size_t m_differing = 0;
};

// " [differs: reply, late; recorded 10 01 11 in 3.000 ms]" (or "...;
// recorded no reply]"): what a replayed row's meaning is followed by, from
// replayDifferences' words; empty when nothing differs.
std::string differenceNote(const std::vector<std::string>& what,
                           const std::optional<std::vector<uint8_t>>& recordedReply,
                           uint64_t recordedUs);

} // namespace deckhand
