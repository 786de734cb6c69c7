// In-memory stand-ins for the controller's seams: controls, timer, clock and
// diagnostics. They record what the controller did to them.
#pragma once

#include "app/controls.h"
#include "app/serial_controller.h"
#include "app/services.h"
#include "serial/port_finder.h"
#include "serial/terminal.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace deckhand::test {

struct FakeWindow : Window {
    int redraws = 0;
    void requestRedraw() override { ++redraws; }
};

struct FakePopUp : PopUpButton {
    struct Item {
        std::string title;
        int tag = 0;
    };
    std::vector<Item> items;
    int selected = -1;
    bool enabled = true;
    void setEnabled(bool e) override { enabled = e; }
    void removeAllItems() override {
        items.clear();
        selected = -1;
    }
    void addItem(const std::string& title) override { items.push_back({title, 0}); }
    void setLastItemTag(int tag) override {
        if (!items.empty()) items.back().tag = tag;
    }
    void selectItem(int index) override { selected = index; }
    int selectedTag() const override {
        return selected >= 0 && selected < static_cast<int>(items.size()) ? items[selected].tag
                                                                          : -1;
    }
    // Select the item carrying `tag`, as the operator would.
    void choose(int tag) {
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].tag == tag) selected = static_cast<int>(i);
    }
};

struct FakePushButton : PushButton {
    std::string title = "Open";
    bool enabled = true;
    void setEnabled(bool e) override { enabled = e; }
    void setTitle(const std::string& t) override { title = t; }
};

struct FakeTransportButton : TransportButton {
    explicit FakeTransportButton(int t = 0) : myTag(t) {}
    int myTag;
    int state = 0;
    bool enabled = true;
    bool lampStyle = false;
    int stateWrites = 0;
    void setEnabled(bool e) override { enabled = e; }
    int tag() const override { return myTag; }
    void showStateAsLamp() override { lampStyle = true; }
    void setState(int on) override {
        state = on;
        ++stateWrites;
    }
};

struct FakeTextField : TextField {
    std::string text;
    int writes = 0;
    void setText(const std::string& t) override {
        text = t;
        ++writes;
    }
};

struct FakeCheckBox : CheckBox {
    int value = 1; // the interface file may say anything; start-up must set it
    bool enabled = true;
    void setEnabled(bool e) override { enabled = e; }
    void setIntValue(int v) override { value = v; }
    int intValue() const override { return value; }
};

// The whole panel, wired the way the window wires the real one.
struct FakePanel {
    FakeWindow window;
    FakePopUp serialPorts;
    FakePushButton openButton;
    FakeTextField xmt, rcv, roundTrip, portStatus, tc;
    FakePopUp commands;
    FakeTransportButton stop{3}, play{4}, rewind{8}, fastfwd{7};
    FakeCheckBox autoStatus;

    FakePanel() {
        // The command pop-up as the window offers it: tag = command index.
        for (int index : {0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}) {
            commands.addItem("command " + std::to_string(index));
            commands.setLastItemTag(index);
        }
        commands.selectItem(0);
    }

    PanelControls controls() {
        PanelControls c;
        c.mainWindow = &window;
        c.serialPortsPopup = &serialPorts;
        c.portOpenButton = &openButton;
        c.xmtStatus = &xmt;
        c.rcvStatus = &rcv;
        c.roundTripTime = &roundTrip;
        c.portStatus = &portStatus;
        c.tcStatus = &tc;
        c.commandPopup = &commands;
        c.stopButton = &stop;
        c.playButton = &play;
        c.rewindButton = &rewind;
        c.fastfwdButton = &fastfwd;
        c.autoStatusButton = &autoStatus;
        return c;
    }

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

// A timer service on a virtual time line: advance() fires what falls due.
class FakeTimerService : public TimerService {
public:
    struct Entry {
        double period;
        double due;
        std::function<void()> callback;
        bool valid = true;
    };

    class FakeTimer : public Timer {
    public:
        explicit FakeTimer(std::shared_ptr<Entry> e) : m_entry(std::move(e)) {}
        ~FakeTimer() override { invalidate(); }
        void invalidate() override { m_entry->valid = false; }

    private:
        std::shared_ptr<Entry> m_entry;
    };

    std::unique_ptr<Timer> scheduleRepeating(double period, std::function<void()> cb) override {
        auto entry = std::make_shared<Entry>(Entry{period, now + period, std::move(cb)});
        m_entries.push_back(entry);
        ++scheduled;
        periods.push_back(period);
        return std::make_unique<FakeTimer>(entry);
    }

    // Timers still valid.
    int live() const {
        return static_cast<int>(std::count_if(m_entries.begin(), m_entries.end(),
                                              [](const auto& e) { return e->valid; }));
    }

    // Period of the one live timer, or -1.
    double livePeriod() const {
        for (const auto& e : m_entries)
            if (e->valid) return e->period;
        return -1;
    }

    // Move virtual time forward by `seconds`, firing every timer that falls due,
    // in time order. Returns the number of firings.
    int advance(double seconds) {
        const double end = now + seconds;
        int fired = 0;
        for (;;) {
            std::shared_ptr<Entry> next;
            for (const auto& e : m_entries)
                if (e->valid && e->due <= end + 1e-9 && (!next || e->due < next->due)) next = e;
            if (!next) break;
            now = next->due;
            next->due += next->period;
            ++fired;
            ++firings;
            auto cb = next->callback; // the callback may invalidate its own timer
            cb();
        }
        now = end;
        m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                       [](const auto& e) { return !e->valid; }),
                        m_entries.end());
        return fired;
    }

    double now = 0;
    int scheduled = 0;
    int firings = 0;
    std::vector<double> periods;

private:
    std::vector<std::shared_ptr<Entry>> m_entries;
};

// A clock that reads `now`; scripted readings, when queued, come first. With
// `step` set, every reading moves the clock on by that much, so a reception
// against a silent line still reaches its deadline.
class FakeClock : public Clock {
public:
    uint64_t microseconds() override {
        ++reads;
        if (!script.empty()) {
            now = script.front();
            script.pop_front();
            return now;
        }
        const uint64_t value = now;
        now += step;
        return value;
    }
    uint64_t now = 1'000'000;
    uint64_t step = 0;
    int reads = 0;
    std::deque<uint64_t> script;
};

class FakeDiagnostics : public Diagnostics {
public:
    void log(const std::string& line) override { logLines.push_back(line); }
    void out(const std::string& line) override { outLines.push_back(line); }
    std::vector<std::string> logLines;
    std::vector<std::string> outLines;
    bool logged(const std::string& line) const {
        return std::find(logLines.begin(), logLines.end(), line) != logLines.end();
    }
};

// The terminal seam in memory: it names every call in `calls` and never
// touches a device. open() gives `openFd`, or fails with ENOENT while that is
// negative; the other calls succeed; write() keeps what it was given and read()
// hands out the bytes queued in `input`, then 0 as a silent line does.
class RecordingTerminal : public Terminal {
public:
    int open(const char*, int) override {
        calls.push_back("open");
        if (openFd < 0) {
            errno = ENOENT;
            return -1;
        }
        return openFd;
    }
    int close(int) override { return record("close"); }
    int ioctlExclusive(int) override { return record("ioctlExclusive"); }
    int ioctlNotExclusive(int) override { return record("ioctlNotExclusive"); }
    int ioctlModemLines(int, int* bits) override {
        *bits = 0;
        return record("ioctlModemLines");
    }
    int flock(int, int) override { return record("flock"); }
    int fcntlSetFlags(int, int) override { return record("fcntlSetFlags"); }
    int tcgetattr(int, struct termios* attrs) override {
        std::memset(attrs, 0, sizeof *attrs);
        return record("tcgetattr");
    }
    int tcsetattr(int, int, const struct termios*) override { return record("tcsetattr"); }
    int tcflush(int, int) override { return record("tcflush"); }
    int tcdrain(int) override { return record("tcdrain"); }
    ssize_t read(int, void* buffer, size_t count) override {
        calls.push_back("read");
        size_t n = 0;
        for (; n < count && !input.empty(); ++n) {
            static_cast<uint8_t*>(buffer)[n] = input.front();
            input.pop_front();
        }
        return static_cast<ssize_t>(n);
    }
    ssize_t write(int, const void* buffer, size_t count) override {
        calls.push_back("write");
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        writes.emplace_back(bytes, bytes + count);
        return static_cast<ssize_t>(count);
    }

    int openFd = -1;
    std::vector<std::string> calls;
    std::vector<std::vector<uint8_t>> writes;
    std::deque<uint8_t> input;

private:
    int record(const char* name) {
        calls.push_back(name);
        return 0;
    }
};

// A port finder whose every step succeeds and whose scan offers `paths`, in
// order (nullopt: a port without a device node).
class FixedPortFinder : public PortFinder {
public:
    explicit FixedPortFinder(std::vector<std::optional<std::string>> p = {})
        : paths(std::move(p)) {}
    int createContext() override { return 0; }
    int addMatch() override { return 0; }
    int scan(std::unique_ptr<PortIterator>& iterator) override {
        iterator = std::make_unique<Iterator>(paths);
        return 0;
    }
    const char* stepName(Step) const override { return "fixed"; }

    std::vector<std::optional<std::string>> paths;

private:
    class Iterator : public PortIterator {
    public:
        explicit Iterator(std::vector<std::optional<std::string>> p) : m_paths(std::move(p)) {}
        bool next(std::optional<std::string>& path) override {
            if (m_next >= m_paths.size()) return false;
            path = m_paths[m_next++];
            return true;
        }

    private:
        std::vector<std::optional<std::string>> m_paths;
        size_t m_next = 0;
    };
};

// A controller on the in-memory panel, timer and diagnostics, with the clock,
// terminal and port finder a test needs (the finder built from the
// arguments). Its controls are connected; awakeFromNib has not run.
template <class ClockT, class TerminalT, class FinderT = FixedPortFinder> struct ControllerOnFakes {
    template <class... FinderArgs>
    explicit ControllerOnFakes(FinderArgs&&... finderArgs)
        : finder(std::forward<FinderArgs>(finderArgs)...),
          controller(ControllerServices{clock, timers, diagnostics, terminal, finder}) {
        controller.connectControls(panel.controls());
    }
    ControllerOnFakes(const ControllerOnFakes&) = delete;
    ControllerOnFakes& operator=(const ControllerOnFakes&) = delete;

    FakePanel panel;
    FakeTimerService timers;
    ClockT clock;
    FakeDiagnostics diagnostics;
    TerminalT terminal;
    FinderT finder;
    SerialController controller;
};

} // namespace deckhand::test
