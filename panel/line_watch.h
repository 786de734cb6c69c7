// SPDX-License-Identifier: MIT
// Watching a line in the window: File > Watch a Line… and Save Capture…,
// the tap ports read on the window's reactor, their traffic shown in the
// exchange log, the time code field and the status grid, and every control
// that writes kept off meanwhile.
#pragma once

#include "app/exchange_observer.h"
#include "app/monitor_capture.h"
#include "app/tap_session.h"

#include <QDialog>
#include <QObject>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QComboBox;
class QMenu;
class QWidget;

namespace deckhand {

class QtPanel;
class SerialController;

// Asks which ports to watch: the commands' port, and the replies' port or
// none (one merged port). Both lists are the controller's port list; a path
// may be typed too.
class WatchDialog final : public QDialog {
    Q_OBJECT

public:
    WatchDialog(const std::vector<std::string>& ports, QWidget* parent = nullptr);
    // The lists again (a port plugged in or taken away), keeping what is typed.
    void setPorts(const std::vector<std::string>& ports);
    // One path, or the commands' then the replies'; empty when none given.
    std::vector<std::string> chosenPorts() const;
    QComboBox* commandsPort() const { return m_commands; }
    QComboBox* repliesPort() const { return m_replies; }

private:
    QComboBox* m_commands;
    QComboBox* m_replies;
};

class LineWatch final : public QObject {
    Q_OBJECT

public:
    // Adds Watch a Line… and Save Capture… to `fileMenu` after `after`.
    // Rows go to `views` (the log, the status grid); the panel's time code
    // follows the device; `window` parents the dialogs.
    LineWatch(SerialController& controller, QtPanel& panel, ExchangeObserver& views,
              QMenu* fileMenu, QAction* after, QWidget* window);
    ~LineWatch() override;
    LineWatch(const LineWatch&) = delete;
    LineWatch& operator=(const LineWatch&) = delete;

    // Closes the controller's line, opens `paths` (one merged port, or the
    // commands' then the replies') and watches them. False when a port
    // cannot be used; the status bar says why.
    bool start(const std::vector<std::string>& paths);
    // Ends the watch: the ports put back, the controls as the controller
    // wants them. Harmless when not watching.
    void stop();
    bool watching() const { return m_session.running(); }

    // Writes the capture of the watch (running or last) as pcap; empty on
    // success, else why.
    QString saveCapture(const QString& path) const;

    QAction* watchAction() const { return m_watch; }
    // The packets kept for Save Capture (the first note included), for tests.
    size_t capturePacketCount() const { return m_capture.size(); }

    // The packets kept for Save Capture: two a row, as many as the log keeps.
    static constexpr size_t kCapturePackets = 200'000;

signals:
    void watchingChanged(bool watching);

private:
    void watchOrStop();
    void heard(const MonitorEvent& event);
    void askAndSaveCapture();

    SerialController& m_controller;
    QtPanel& m_panel;
    ExchangeObserver& m_views;
    QWidget* m_window;
    QAction* m_watch;
    QAction* m_saveCapture;
    TapSession m_session;
    CaptureRing m_capture{kCapturePackets};
    int64_t m_wallAtZeroUs = 0;
};

// A monitor event as a log row (origin "tap"): an exchange, a lone message,
// or a line error, stray bytes or a port gone; the flags in words after the
// decoded meaning.
ExchangeRecord watchRecord(const MonitorEvent& event, const std::string& source,
                           int64_t wallClockAtZeroMs);

} // namespace deckhand
