// In-memory stand-ins for the controller's seams: panel, timer, clock,
// diagnostics, syscalls and port finder. They record what the controller did
// to them. ControllerOnFakes wires a controller to them.
#pragma once

#include "app/panel.h"
#include "app/serial_controller.h"
#include "app/services.h"
#include "serial/port_finder.h"
#include "serial/syscalls.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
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
    void setAutoStatus(bool on) override { autoStatus.value = on ? 1 : 0; }

    FakeTextField& textField(PanelText field) {
        switch (field) {
        case PanelText::Xmit: return xmt;
        case PanelText::Receive: return rcv;
        case PanelText::RoundTrip: return roundTrip;
        case PanelText::PortStatus: return portStatus;
        case PanelText::Timecode: break;
        }
        return tc;
    }
    std::vector<FakeTransportButton*> transports() { return {&stop, &play, &rewind, &fastfwd}; }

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
// against a silent line still reaches its deadline. With `real` set it reads
// the monotonic clock instead, for tests against a real deck.
class FakeClock : public Clock {
public:
    uint64_t microseconds() override {
        ++reads;
        if (real) return m_steady.microseconds();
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
    bool real = false;

private:
    SteadyClock m_steady;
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

// The syscall seam in memory: it names every call in `calls` and never
// touches a device. open() gives `openFd`, or fails with ENOENT while that is
// negative; the other calls succeed; write() keeps what it was given and read()
// hands out the bytes queued in `input`, then 0 as a silent line does.
class RecordingSyscalls : public Syscalls {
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

// A controller on the in-memory panel, timer, clock and diagnostics, with the
// syscalls and port finder a test needs (the finder built from the
// arguments). Its panel is connected; awakeFromNib has not run.
template <class SyscallsT, class FinderT = FixedPortFinder> struct ControllerOnFakes {
    template <class... FinderArgs>
    explicit ControllerOnFakes(FinderArgs&&... finderArgs)
        : finder(std::forward<FinderArgs>(finderArgs)...),
          controller(ControllerServices{clock, timers, diagnostics, syscalls, finder}) {
        controller.connectPanel(panel);
    }
    ControllerOnFakes(const ControllerOnFakes&) = delete;
    ControllerOnFakes& operator=(const ControllerOnFakes&) = delete;

    FakePanel panel;
    FakeTimerService timers;
    FakeClock clock;
    FakeDiagnostics diagnostics;
    SyscallsT syscalls;
    FinderT finder;
    SerialController controller;
};

} // namespace deckhand::test
