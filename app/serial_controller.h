// SPDX-License-Identifier: MIT
// The one controller of Deckhand: owns all state, is the target of every
// panel action and of the poll timer, and follows the application's life.
// Each operation maps what the line and the decoders report to the panel's
// texts and the log's lines.
#pragma once

#include "app/exchange_engine.h"
#include "app/exchange_observer.h"
#include "app/panel.h"
#include "app/reactor.h"
#include "app/services.h"
#include "protocol/catalogue.h"
#include "serial/exchange.h"
#include "serial/line.h"
#include "serial/port_monitor.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <termios.h>
#include <utility>
#include <vector>

namespace deckhand {

class Syscalls;
class PortFinder;
class PortIterator;

// What the controller reaches the outside world through. All references must
// outlive the controller.
struct ControllerServices {
    Clock& clock;
    PollTimer& timer;
    Diagnostics& diagnostics;
    Syscalls& syscalls;
    PortFinder& portFinder;
    // The event loop every exchange waits for its reply in.
    Reactor& reactor;
};

class SerialController {
public:
    explicit SerialController(ControllerServices services);
    ~SerialController();
    SerialController(const SerialController&) = delete;
    SerialController& operator=(const SerialController&) = delete;

    // Every exchange from now on is also handed to `observer` (nullptr: none,
    // and nothing is made for it). It must outlive the controller or be unset.
    void setExchangeObserver(ExchangeObserver* observer) { m_observer = observer; }

    // Start-up: the front end connects its panel, then start lists the ports.
    void connectPanel(Panel& panel);
    void start();
    void finishStartUp();
    void listPortsAtStart();
    int32_t findPorts(std::unique_ptr<PortIterator>& iterator);
    void collectPortPaths(PortIterator& iterator);

    // Ports coming and going. rescanPorts lists them again (File > Rescan
    // Ports), keeping the chosen port chosen by its path and an open line
    // open; portsChanged takes what the port monitor saw, closes the line as
    // lost when its device went away, and lists them again.
    void rescanPorts();
    void portsChanged(const std::vector<PortChange>& changes);
    // Where sysfs is read for USB latency timers: /sys, or a test's tree.
    void setSysfsRoot(std::string root) { m_sysfsRoot = std::move(root); }
    const std::string& sysfsRoot() const { return m_sysfsRoot; }
    // The services it was made with, for a front end's own line work (a
    // line watch) on the same loop, clock and system calls.
    const ControllerServices& services() const { return m_services; }

    // Operator actions, typed by the control that sends them.
    void choosePort(int32_t portTag);        // a port chosen in the pop-up
    void toggleLine();                       // the open/close button
    void issueCommand(int32_t commandIndex); // a command chosen in the pop-up
    void issueCommand(Transport button);     // a transport button clicked
    void switchAutoStatus(int value);        // the auto-status switch, 0 or 1
    // A port named by the operator (File > Add Network Port…): added at the
    // end of the list unless it is in it already, then chosen as if picked
    // in the pop-up.
    void addPort(const std::string& path);
    // A whole message (checksum included) from the send panel: sent, read
    // and shown as a pop-up command is. Its record has `origin` (a replayed
    // recording's commands are `replay`); every text and log line is the same.
    void sendWholeMessage(std::vector<uint8_t> message, RecordOrigin origin = RecordOrigin::Click);

    // The application's and the window's life.
    void releaseLine();
    void reclaimLine();
    void shutDown();

    // The poll timer and its step.
    // The operator's poll period in seconds: each step then starts that long
    // after the one before it started. 0 (or anything not above 0) is the
    // standard period, the timer's own, unchanged.
    void setPollPeriod(double seconds);
    double chosenPollPeriod() const { return m_chosenPeriod; }
    void startTimer(double period);
    void stopTimer();
    void pollStep();

    // The line.
    void openPort();
    void closePort();
    void enableControls();
    void disableControls();

    // Steps of an exchange, public so that tests can drive them one by one.
    // awaitReply reads one reply through the reactor and then calls
    // `then` with whether it came whole and its length (at once, with false
    // and -1, when the line is not open).
    using Received = std::function<void(bool whole, int32_t length)>;
    void sendCommand(int32_t commandIndex);
    void showSentBytes(int32_t commandIndex);
    void awaitReply(Received then);
    void showReceivedBytes(const uint8_t* bytes, int32_t length);
    // Reads a whole reply to the message in the transmit buffer and takes it.
    void takeReply(const uint8_t* bytes, int32_t length);
    // A reading applied to the panel: the model, the time code, the status
    // memory and the lamps.
    void takeReading(const ReplyReading& reading);
    void showTransportLamps();

    // Read-only views for front ends, tests and benchmarks.
    const std::vector<std::string>& portNames() const { return m_portPaths; }
    int32_t currentPortIndex() const { return m_currentPortIndex; }
    int32_t fileDescriptor() const { return m_line.fd; }
    const std::vector<std::vector<uint8_t>>& commandArray() const { return m_commands; }
    const std::vector<int>& autoCommandArray() const { return m_pollSequence; }
    bool reopenPort() const { return m_reopenLine; }
    bool autoStatus() const { return m_autoStatus; }
    int32_t autoIndex() const { return m_autoIndex; }
    uint64_t startTime() const { return m_startTime; }
    uint64_t stopTime() const { return m_stopTime; }
    bool timerScheduled() const { return m_services.timer.isActive(); }
    // An exchange is on the line: actions that exchange wait for its end.
    bool exchangeInFlight() const { return m_busy || m_engine.busy(); }
    // Actions that came during an exchange and run after it, in order.
    size_t actionsWaiting() const { return m_waiting.size(); }
    // The line was closed because its device went away (until the next open).
    bool lineLost() const { return m_lineLost; }
    double timerPeriod() const { return m_timerPeriod; }
    const struct termios& originalTTYAttrs() const { return m_line.original; }
    const uint8_t* xmtBuffer() const { return m_xmtBuffer; }
    int32_t xmtLength() const { return m_xmtLength; }
    const uint8_t* statusData() const { return m_statusData; }
    uint8_t* statusDataForTest() { return m_statusData; }
    // The status memory the lamps, the grid and the log read, as one array.
    StatusMemory statusMemory() const;
    const uint8_t* rcvBuffer() const { return m_rcvBuffer; }

private:
    void log(const std::string& line);
    void setText(PanelText field, const std::string& text) { m_panel->setText(field, text); }
    // False, with the index error in the transmit field, outside the table.
    bool checkCommandIndex(int32_t commandIndex);
    // Sends, reads and shows one exchange for a command chosen by the operator.
    void runCommandAction(int32_t commandIndex);
    // The rest of an operator's exchange once its message is sent: the
    // transmit time, then the reply awaited; showReply shows and decodes it
    // with the round trip.
    void finishExchange(RecordOrigin origin = RecordOrigin::Click);
    void showReply(bool whole, int32_t length, RecordOrigin origin);
    // The poll step's end: the next command of the sequence, the timer again.
    void nextPollStep();
    // True, keeping `action` to run after it, while an exchange is in flight.
    bool deferred(std::function<void()> action);
    // An action's exchange has ended: what waited for it runs now.
    void endExchange();
    // Close's part in an exchange in flight: it is dropped at once and
    // logged as cancelled, and the actions waiting for it with it.
    void abandonExchange();
    // The reply is in: the port status and log lines of its outcome.
    void replyIn(const Reply& reply);
    // Writes a message to the line (or says the line is not open).
    void sendBytes(Bytes message);
    // Shows the source of the time code shown, when it changes.
    void showTimecodeSource(uint8_t kind);
    // Closes the line (logging what the close could not do) and shows it closed.
    void closeLine(bool emptyPortStatus);
    // An open whose set-up goes on in the loop (a network server asked for
    // the settings): each piece of news, or its deadline, moves it on, and
    // at its end the open finishes or fails as if it had been at once.
    void continueLineSetup();
    void endLineSetupWaits();
    // An open that worked: the log, the panel and polling as the line is ready.
    void finishOpen(const OpenResult& result, const std::string& path);
    // An open that failed at `result.failedAt`, or whose set-up failed.
    void failOpen(const OpenResult& result, const std::string& path);
    // Keeps the first sign in this exchange that the device has gone away.
    void noteLineLoss(const LineLoss& loss);
    // At the end of an exchange that saw the device go away: closes the line
    // once and tells the operator. Nothing is written to it again.
    void closeLostLine();
    // The port pop-up from m_portPaths: titles, the selection, details.
    void showPortList(int selected);
    // After an open: the status bar's warning when the adapter's latency
    // timer holds replies back, or clearing an earlier one.
    void showLatencyWarning(const std::string& path);
    // The status bar's poll period: shown while polling with a line open,
    // told to the panel only when it changes.
    void showPollPeriod();
    // Hands the exchange just run to the observer, if there is one.
    void reportExchange(RecordOrigin origin, uint64_t startUs, int32_t replyLength);

    ControllerServices m_services;
    Panel* m_panel = nullptr;

    std::vector<std::string> m_portPaths; // as listed, network ports added at the end
    int32_t m_currentPortIndex = 0;
    OpenLine m_line;
    // An open whose set-up is still under way (m_line is not open then).
    std::optional<OpenResult> m_settingUp;
    Reactor::Handle m_setupWatch = 0;
    Reactor::Handle m_setupDeadline = 0;
    std::string m_linePath;   // the path of the open line
    std::string m_lineDevice; // the device node it resolved to when opened
    // The port the operator chose (or opened), kept by path across relisting
    // even while it is gone.
    std::string m_wantedPath;
    std::string m_sysfsRoot = "/sys";
    bool m_latencyWarningShown = false;
    LineLoss m_lineLoss;             // seen during the current exchange
    bool m_lineLost = false;         // closed for it, and its message shown
    bool m_openFailureShown = false; // a network line's open failure is in the status bar
    std::vector<std::vector<uint8_t>> m_commands; // the command table's messages
    bool m_reopenLine = false;
    bool m_autoStatus = false;
    int32_t m_autoIndex = 0;
    std::vector<int> m_pollSequence{kPollSequence.begin(), kPollSequence.end()};
    uint64_t m_startTime = 0;
    uint64_t m_stopTime = 0;
    double m_timerPeriod = 0.2;
    double m_chosenPeriod = 0; // the operator's, or 0 for m_timerPeriod
    double m_shownTimerPeriod = -1;
    double m_shownChosenPeriod = -1;
    bool m_pollPeriodShown = false;
    uint8_t m_xmtBuffer[256] = {};
    int32_t m_xmtLength = 0;
    uint8_t m_statusData[16] = {};
    uint8_t m_rcvBuffer[256] = {};
    // While a hand-typed message's reply is read: time data of every source
    // (timers, user bits, in/out data) is shown, not only LTC and VITC.
    bool m_anyTimeData = false;
    const char* m_shownSource = ""; // the time code source shown

    // What the current exchange did, for the observer; plain values only.
    struct ExchangeTrace {
        bool sent = false; // a message went to an open line
        bool writeFailed = false;
        bool lost = false;
        ReplyOutcome outcome = ReplyOutcome::Silent;
        int32_t expected = 0;
        bool cancelled = false;
    };
    ExchangeObserver* m_observer = nullptr;
    ExchangeTrace m_trace;
    // The current exchange's reply, read once when it came in.
    ReplyReading m_reading;
    // The status memory as it was when the current exchange began.
    StatusMemory m_statusBefore{};

    ExchangeEngine m_engine;
    Received m_received; // what follows the reply in flight
    bool m_busy = false; // an action's exchange has not ended
    // The exchange in flight, for its record should it be abandoned.
    RecordOrigin m_flightOrigin;
    uint64_t m_flightStartUs = 0;
    uint64_t m_pollStartUs = 0;
    bool m_pollWasOpen = false;
    std::deque<std::function<void()>> m_waiting;
    bool m_pollWaiting = false; // a poll step is among them
};

} // namespace deckhand
