// SPDX-License-Identifier: MIT
// A watch of one or two tap ports on the reactor: the ports opened and put
// back, their bytes stamped and fed to a LineMonitor, its time-outs and the
// driver's error counters run from the loop. Both front ends use it.
#pragma once

#include "app/line_monitor.h"
#include "app/reactor.h"
#include "serial/clock.h"
#include "serial/syscalls.h"
#include "serial/tap_line.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace deckhand {

class TapSession {
public:
    struct Port {
        std::string path;
        TapSide side = TapSide::Merged;
        TapOpenResult opened;
        bool live = false;
        std::optional<LineCounters> counters;
        Reactor::Handle watch = 0;
    };

    // How often the driver's error counters are read.
    static constexpr uint64_t kCounterPeriodUs = 1'000'000;

    TapSession(Syscalls& calls, Clock& clock, Reactor& reactor);
    // Stops a watch still running: the ports are put back.
    ~TapSession();
    TapSession(const TapSession&) = delete;
    TapSession& operator=(const TapSession&) = delete;

    // Why a port could not be used: its path, openLine's result and the
    // network line's words (empty for a device); each front end words it.
    struct Failure {
        std::string path;
        OpenResult open;
        std::string reason;
    };

    // Opens `paths` (one merged port, or the controller's then the device's)
    // and starts watching; `sink` gets every event from the loop and must not
    // stop the session itself (stop from a posted call). False when a port
    // cannot be used (failure() says which; every port opened is put back).
    // `wallClockAtZeroUs` is the wall clock at the clock's zero.
    bool start(const std::vector<std::string>& paths, const std::string& sysfsRoot,
               int64_t wallClockAtZeroUs, LineMonitor::Sink sink);
    const Failure& failure() const { return m_failure; }
    // Ends the watch: what the monitor holds is reported, every port closed
    // with its settings put back. Returns what could not be put back, in
    // words, one line a port. Harmless when not running.
    std::vector<std::string> stop();

    bool running() const { return m_monitor != nullptr; }
    // Whether a port is still being read.
    bool anyLive() const;
    // Called from the loop (posted) once every port has gone away; the
    // session is still running until stop().
    void setAllGone(std::function<void()> allGone) { m_allGone = std::move(allGone); }

    const std::vector<Port>& ports() const { return m_ports; }
    const LineMonitor::Options& monitorOptions() const { return m_options; }
    // Null when not running.
    const LineMonitor* monitor() const { return m_monitor.get(); }
    // The monitor's counts, kept after stop() until the next start().
    LineMonitor::Counts counts() const { return m_monitor ? m_monitor->counts() : m_lastCounts; }
    // The clock's reading when the watch started.
    uint64_t startUs() const { return m_startUs; }

private:
    void readPort(size_t index);
    // Feeds the monitor everything port `index` holds now.
    void drainPort(size_t index);
    void portGone(size_t index, uint64_t stampUs, const std::string& reason);
    void readCounters(uint64_t nowUs);
    // Sets the one deadline: the monitor's next time-out or the counters.
    void arm();
    void due();
    std::vector<std::string> closeAll();

    Syscalls& m_calls;
    Clock& m_clock;
    Reactor& m_reactor;
    std::vector<Port> m_ports;
    Failure m_failure;
    LineMonitor::Options m_options;
    std::unique_ptr<LineMonitor> m_monitor;
    LineMonitor::Counts m_lastCounts;
    std::function<void()> m_allGone;
    Reactor::Handle m_timer = 0;
    uint64_t m_timerAtUs = 0;
    uint64_t m_nextCounterUs = 0;
    uint64_t m_startUs = 0;
};

// "controller", "device" or "both": what a tap port carries.
const char* tapSideWord(TapSide side);

} // namespace deckhand
