// SPDX-License-Identifier: MIT
// In-memory stand-ins for the controller's seams: panel, timer, clock,
// diagnostics, syscalls and port finder. They record what the controller did
// to them. ControllerOnFakes wires a controller to them.
#pragma once

#include "app/panel.h"
#include "app/poll_reactor.h"
#include "app/serial_controller.h"
#include "app/services.h"
#include "support/fake_reactor.h"
#include "support/fake_syscalls.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace deckhand::test {

struct FakeWindow {
    int redraws = 0;
};

struct FakePopUp {
    struct Item {
        std::string title;
        int tag = 0;
    };
    std::vector<Item> items;
    int selected = -1;
    bool enabled = true;
    int selectedTag() const {
        return selected >= 0 && selected < static_cast<int>(items.size()) ? items[selected].tag
                                                                          : -1;
    }
    // Set-up as the interface file may have left it.
    void addItem(const std::string& title) { items.push_back({title, 0}); }
    void setLastItemTag(int tag) {
        if (!items.empty()) items.back().tag = tag;
    }
    void selectItem(int index) { selected = index; }
    // Select the item carrying `tag`, as the operator would.
    void choose(int tag) {
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].tag == tag) selected = static_cast<int>(i);
    }
};

struct FakePushButton {
    std::string title = "Open";
    bool enabled = true;
};

struct FakeTransportButton {
    FakeTransportButton(Transport t, int tag) : transport(t), myTag(tag) {}
    Transport transport;
    int myTag; // the command it sends
    int state = 0;
    bool enabled = true;
    bool lampStyle = false;
    int stateWrites = 0;
};

struct FakeTextField {
    std::string text;
    int writes = 0;
    void setText(const std::string& t) {
        text = t;
        ++writes;
    }
};

struct FakeCheckBox {
    int value = 1; // the interface file may say anything; start-up must set it
    bool enabled = true;
};

// The whole panel, its controls as plain records of what was done to them.
struct FakePanel : Panel {
    FakeWindow window;
    FakePopUp serialPorts;
    FakePushButton openButton;
    FakeTextField xmt, rcv, roundTrip, portStatus, tc;
    FakePopUp commands;
    FakeTransportButton stop{Transport::Stop, 3}, play{Transport::Play, 4},
        rewind{Transport::Rewind, 8}, fastfwd{Transport::FastFwd, 7};
    FakeCheckBox autoStatus;
    FakeTextField statusBar;                 // the line's status message
    std::string lineState;                   // the line's state beside it
    FakeTextField tcSource;                  // the time code's source
    std::vector<PortItemDetail> portDetails; // the port items' last details

    FakePanel() {
        // The command pop-up as the window offers it: tag = command index.
        for (int index = 0; index < kCommandCount; ++index)
            if (!kCommands[static_cast<size_t>(index)].popupTitle.empty())
                commands.items.push_back({"command " + std::to_string(index), index});
        commands.selected = 0;
    }

    void requestRedraw() override { ++window.redraws; }
    void showTransportAsLamps() override {
        for (FakeTransportButton* b : transports())
            b->lampStyle = true;
    }
    void setText(PanelText field, const std::string& text) override {
        textField(field).setText(text);
    }
    void setLamp(Transport button, bool on) override {
        for (FakeTransportButton* b : transports())
            if (b->transport == button) {
                b->state = on ? 1 : 0;
                ++b->stateWrites;
            }
    }
    void setCommandControlsEnabled(bool enabled) override {
        commands.enabled = enabled;
        for (FakeTransportButton* b : transports())
            b->enabled = enabled;
        autoStatus.enabled = enabled;
    }
    void setPortControlsEnabled(bool enabled) override {
        serialPorts.enabled = enabled;
        openButton.enabled = enabled;
    }
    void setOpenButtonTitle(const std::string& title) override { openButton.title = title; }
    void showPorts(const std::vector<std::string>& titles, int selected) override {
        serialPorts.items.clear();
        serialPorts.selected = -1;
        for (size_t i = 0; i < titles.size(); ++i)
            serialPorts.items.push_back({titles[i], static_cast<int>(i)});
        if (!titles.empty()) serialPorts.selected = selected;
    }
    void describePorts(const std::vector<PortItemDetail>& details) override {
        portDetails = details;
    }
    void setAutoStatus(bool on) override { autoStatus.value = on ? 1 : 0; }
    void showLineStatus(const std::string& text) override { statusBar.setText(text); }
    void showLineState(const std::string& text) override { lineState = text; }

    FakeTextField& textField(PanelText field) {
        switch (field) {
        case PanelText::Xmit: return xmt;
        case PanelText::Receive: return rcv;
        case PanelText::RoundTrip: return roundTrip;
        case PanelText::PortStatus: return portStatus;
        case PanelText::TimecodeSource: return tcSource;
        case PanelText::Timecode: break;
        }
        return tc;
    }
    // An array, not a vector: a lamp set on the fake panel allocates nothing,
    // so that the benchmark's count is the controller's own.
    std::array<FakeTransportButton*, 4> transports() { return {&stop, &play, &rewind, &fastfwd}; }

    // Lamps as stop, play, rewind, fast forward.
    std::vector<int> lamps() const { return {stop.state, play.state, rewind.state, fastfwd.state}; }
    bool commandControlsEnabled() const {
        return commands.enabled && stop.enabled && play.enabled && rewind.enabled &&
               fastfwd.enabled && autoStatus.enabled;
    }
    bool commandControlsDisabled() const {
        return !commands.enabled && !stop.enabled && !play.enabled && !rewind.enabled &&
               !fastfwd.enabled && !autoStatus.enabled;
    }
    // Lamp settings made by the controller, on or off, all four together.
    int lampWrites() const {
        return stop.stateWrites + play.stateWrites + rewind.stateWrites + fastfwd.stateWrites;
    }
};

// The poll timer on a virtual time line: advance() fires it when it falls due.
class FakePollTimer : public PollTimer {
public:
    void setCallback(std::function<void()> callback) override { m_callback = std::move(callback); }

    void start(double period) override {
        m_period = period;
        m_due = now + period;
        m_active = true;
        ++scheduled;
        periods.push_back(period);
    }

    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }

    // 1 while the timer runs, else 0.
    int live() const { return m_active ? 1 : 0; }

    // Period of the running timer, or -1.
    double livePeriod() const { return m_active ? m_period : -1; }

    // Move virtual time forward by `seconds`, firing the timer each time it
    // falls due. Returns the number of firings.
    int advance(double seconds) {
        const double end = now + seconds;
        int fired = 0;
        while (m_active && m_due <= end + 1e-9) {
            now = m_due;
            m_due += m_period;
            ++fired;
            ++firings;
            // The callback may stop the timer and start it again.
            if (m_callback) m_callback();
            // The step's exchange ends before the time moves on.
            if (afterFiring) afterFiring();
        }
        now = end;
        return fired;
    }

    double now = 0;
    int scheduled = 0; // starts, each arming the timer anew
    int firings = 0;
    std::vector<double> periods; // the period of every start
    // Run after each firing's callback (the rig's: the exchange to its end).
    std::function<void()> afterFiring;

private:
    std::function<void()> m_callback;
    bool m_active = false;
    double m_period = 0;
    double m_due = 0;
};

class FakeDiagnostics : public Diagnostics {
public:
    void log(const std::string& line) override {
        if (keep) logLines.push_back(line);
    }
    void out(const std::string& line) override {
        if (keep) outLines.push_back(line);
    }
    // Off for long runs (benchmarks), which would otherwise grow without end.
    bool keep = true;
    std::vector<std::string> logLines;
    std::vector<std::string> outLines;
    bool logged(const std::string& line) const {
        return std::find(logLines.begin(), logLines.end(), line) != logLines.end();
    }
};

inline constexpr const char* kNoSysfs = "/nonexistent/deckhand-test-sysfs";

// The loop a rig's exchanges wait in: virtual time for in-memory syscalls,
// poll() for real ones.
template <class SyscallsT>
using RigReactor =
    std::conditional_t<std::is_base_of_v<RecordingSyscalls, SyscallsT>, FakeReactor, PollReactor>;

// A controller on the in-memory panel, timer, clock and diagnostics, with the
// syscalls and port finder a test needs (the finder built from the
// arguments). Its panel is connected; start has not run. settle()
// runs the reactor until the exchange in flight (and what waited for it)
// has ended; each firing of the fake timer settles too.
template <class SyscallsT, class FinderT = FixedPortFinder, class ReactorT = RigReactor<SyscallsT>>
struct ControllerOnFakes {
    template <class... FinderArgs>
    explicit ControllerOnFakes(FinderArgs&&... finderArgs)
        : finder(std::forward<FinderArgs>(finderArgs)...),
          controller(ControllerServices{clock, timers, diagnostics, syscalls, finder, reactor}) {
        controller.connectPanel(panel);
        // No test reads the machine's own adapters; one that wants a latency
        // timer makes its own tree.
        controller.setSysfsRoot(kNoSysfs);
        timers.afterFiring = [this] { settle(); };
    }

    // True once no exchange is in flight; bounded so that a test cannot hang.
    bool settle(std::chrono::milliseconds bound = std::chrono::seconds(20)) {
        return reactor.runUntil([this] { return !controller.exchangeInFlight(); }, bound);
    }

    // awaitReply run to its end: whether the reply came whole, with its
    // length in `length` (left alone when the line is not open).
    bool receive(int32_t* length) {
        bool whole = false;
        controller.awaitReply([&whole, length](bool w, int32_t n) {
            whole = w;
            if (n >= 0) *length = n;
        });
        settle();
        return whole;
    }
    ControllerOnFakes(const ControllerOnFakes&) = delete;
    ControllerOnFakes& operator=(const ControllerOnFakes&) = delete;

    ReactorT reactor; // before the controller, which it outlives
    FakePanel panel;
    FakePollTimer timers;
    FakeClock clock;
    FakeDiagnostics diagnostics;
    SyscallsT syscalls;
    FinderT finder;
    SerialController controller;
};

} // namespace deckhand::test
