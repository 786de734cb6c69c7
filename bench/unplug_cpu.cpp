// SPDX-License-Identifier: MIT
// Measured: the CPU Deckhand uses after its deck is unplugged while polling every 10 ms.
//
// Usage: deckhand_unplug_cpu [seconds]   (2 to 10, default 3)
// Polls the emulated deck on a pseudo-terminal for a second, unplugs it (the
// deck's side of the line closes), then measures this process's CPU time for
// the given seconds and prints it beside the 1% target. A figure, never a
// failure: it exits 0 whatever it measured.
#include "app/poll_reactor.h"
#include "app/serial_controller.h"
#include "bench/measure.h"
#include "serial/clock.h"
#include "serial/syscalls.h"
#include "support/deck_on_pty.h"
#include "support/fakes.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace deckhand;
using WallClock = std::chrono::steady_clock;

constexpr double kTargetPercent = 1.0;

// The poll timer on a plain loop that sleeps until it is due, as an event
// loop does; a precise period, as the Qt timer has. Each step's exchange
// runs to its end on the loop's reactor.
class LoopTimer : public PollTimer {
public:
    explicit LoopTimer(PollReactor& reactor) : m_reactor(reactor) {}
    void setCallback(std::function<void()> callback) override { m_callback = std::move(callback); }
    void start(double period) override {
        m_period =
            std::chrono::duration_cast<WallClock::duration>(std::chrono::duration<double>(period));
        m_due = WallClock::now() + m_period;
        m_active = true;
    }
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }

    // Runs what falls due until `end`; returns the firings.
    int runUntil(WallClock::time_point end) {
        int fired = 0;
        for (;;) {
            if (!m_active || m_due > end) {
                std::this_thread::sleep_until(end);
                return fired;
            }
            std::this_thread::sleep_until(m_due);
            m_due += m_period;
            ++fired;
            if (m_callback) m_callback();
            m_reactor.runUntil([this] { return m_reactor.idle(); }, std::chrono::seconds(10));
        }
    }

private:
    PollReactor& m_reactor;
    std::function<void()> m_callback;
    WallClock::duration m_period{};
    WallClock::time_point m_due{};
    bool m_active = false;
};

using bench::CountingDiagnostics;

// The real calls, counting the writes.
class CountingSyscalls : public Syscalls {
public:
    ssize_t write(int fd, const void* buffer, size_t count) override {
        ++writes;
        return Syscalls::write(fd, buffer, count);
    }
    long writes = 0;
};

double cpuSeconds() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = std::clamp(argc > 1 ? std::atof(argv[1]) : 3.0, 2.0, 10.0);

    auto deck = std::make_unique<test::DeckOnPty>();
    if (!deck->ok()) {
        std::fprintf(stderr, "no pseudo-terminal for the emulated deck\n");
        return 2;
    }
    SteadyClock clock;
    PollReactor reactor;
    LoopTimer timers(reactor);
    CountingDiagnostics diagnostics;
    CountingSyscalls syscalls;
    test::FixedPortFinder finder({deck->path()});
    SerialController controller(
        ControllerServices{clock, timers, diagnostics, syscalls, finder, reactor});
    test::FakePanel panel;
    controller.connectPanel(panel);
    controller.start();
    controller.switchAutoStatus(1);
    controller.toggleLine(); // polls every 10 ms from here
    if (controller.fileDescriptor() < 0) {
        std::fprintf(stderr, "could not open %s\n", deck->path().c_str());
        return 2;
    }

    const double liveCpu = cpuSeconds();
    const auto liveStart = WallClock::now();
    const int liveSteps = timers.runUntil(liveStart + std::chrono::seconds(1));
    const double liveWall = std::chrono::duration<double>(WallClock::now() - liveStart).count();
    const double livePercent = 100.0 * (cpuSeconds() - liveCpu) / liveWall;

    deck.reset(); // unplugged: the deck's side of the line is gone
    const auto linesBefore = static_cast<long>(diagnostics.lines);
    const long writesBefore = syscalls.writes;
    const double startCpu = cpuSeconds();
    const auto start = WallClock::now();
    const int steps = timers.runUntil(start + std::chrono::duration_cast<WallClock::duration>(
                                                  std::chrono::duration<double>(seconds)));
    const double wall = std::chrono::duration<double>(WallClock::now() - start).count();
    const double percent = 100.0 * (cpuSeconds() - startCpu) / wall;

    std::printf("polling a live deck:  %d steps in %.2f s, %.2f%% of a core (deck included)\n",
                liveSteps, liveWall, livePercent);
    std::printf("after the unplug:     %d steps, %ld writes, %ld log lines in %.2f s\n", steps,
                syscalls.writes - writesBefore, static_cast<long>(diagnostics.lines) - linesBefore,
                wall);
    std::printf("                      line %s, status: %s\n",
                controller.fileDescriptor() < 0 ? "closed" : "still open",
                panel.statusBar.text.c_str());
    std::printf("CPU after the unplug: %.3f%% of a core (target < %.0f%%): %s\n", percent,
                kTargetPercent, percent < kTargetPercent ? "met" : "MISSED");
    return 0;
}
