// SPDX-License-Identifier: MIT
// What one poll step costs in CPU time and heap allocations, beside its floors.
//
// Allocations are counted per thread (the emulated deck's thread does not
// count) by replacing the global operator new and the C allocator: Qt keeps
// its strings and lists in malloc'd blocks, so operator new alone misses them.
// No figure fails the run; the table at the end only reports.
#include "app/serial_controller.h"
#include "bench/measure.h"
#include "serial/exchange.h"
#include "serial/syscalls.h"
#include "support/deck_on_pty.h"
#include "support/fakes.h"

#ifdef DECKHAND_BENCH_QT
#include "panel/deckhand_window.h"
#include "panel/qt_reactor.h"
#include "panel/qt_timer.h"

#include <QApplication>
#include <QDockWidget>
#include <QTimer>
#endif

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <sys/resource.h>
#include <vector>

// ---- Counting allocations ------------------------------------------------

namespace {

struct AllocationCount {
    std::uint64_t news = 0;    // operator new, any form
    std::uint64_t mallocs = 0; // malloc, calloc, realloc called directly
    std::uint64_t total() const { return news + mallocs; }
};

thread_local AllocationCount t_allocations;

} // namespace

// glibc's own allocator, under the names it exports for replacements to
// forward to.
extern "C" {
// NOLINTBEGIN(bugprone-reserved-identifier)
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void __libc_free(void* block);
void* __libc_memalign(std::size_t alignment, std::size_t size);
// NOLINTEND(bugprone-reserved-identifier)

void* malloc(std::size_t size) {
    ++t_allocations.mallocs;
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    ++t_allocations.mallocs;
    return __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size) {
    ++t_allocations.mallocs;
    return __libc_realloc(block, size);
}
void free(void* block) {
    __libc_free(block);
}
}

namespace {

void* counted(std::size_t size) {
    ++t_allocations.news;
    return __libc_malloc(size == 0 ? 1 : size);
}

void* countedAligned(std::size_t size, std::align_val_t alignment) {
    ++t_allocations.news;
    return __libc_memalign(static_cast<std::size_t>(alignment), size == 0 ? 1 : size);
}

} // namespace

void* operator new(std::size_t size) {
    if (void* block = counted(size)) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* block = counted(size)) return block;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return counted(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return counted(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    if (void* block = countedAligned(size, alignment)) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    if (void* block = countedAligned(size, alignment)) return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
    __libc_free(block);
}
void operator delete[](void* block) noexcept {
    __libc_free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    __libc_free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    __libc_free(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
    __libc_free(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
    __libc_free(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
    __libc_free(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
    __libc_free(block);
}

// ---- The benchmarks --------------------------------------------------------

namespace {

using namespace deckhand;

using bench::threadCpuMicroseconds;

// What one benchmark measured per step, kept for the table at the end.
struct Figures {
    double cpuMicroseconds = -1;
    double allocations = -1;
    double news = -1;
};

// What the runs measured, for the table.
bool g_anyRun = false;
Figures g_exchangeFloor;
Figures g_coreStep;
#ifdef DECKHAND_BENCH_QT
Figures g_timerRearm;
Figures g_qtStep;
Figures g_qtStepDocksHidden;
Figures g_qtDrivenStep;
Figures g_qtDrivenStepDocksHidden;
Figures g_drivenFloor;
#endif

// Measures `steps` of the loop body in the calling thread and records them.
class StepMeter {
public:
    explicit StepMeter(benchmark::State& state) : m_state(state) {}
    void begin() {
        m_allocations = t_allocations;
        m_cpu = threadCpuMicroseconds();
    }
    // Sets the run's counters and keeps, over the runs of at least 100 steps
    // (repetitions, say), the lowest CPU time: the machine's other load only
    // ever adds to it.
    void end(Figures& into) {
        const double cpu = threadCpuMicroseconds() - m_cpu;
        const AllocationCount now = t_allocations;
        const auto steps = static_cast<double>(m_state.iterations());
        if (steps <= 0) return;
        g_anyRun = true;
        Figures run;
        run.cpuMicroseconds = cpu / steps;
        run.allocations = static_cast<double>(now.total() - m_allocations.total()) / steps;
        run.news = static_cast<double>(now.news - m_allocations.news) / steps;
        m_state.counters["allocs/step"] = run.allocations;
        m_state.counters["news/step"] = run.news;
        m_state.counters["cpu_us/step"] = run.cpuMicroseconds;
        if (steps < 100) return;
        if (into.cpuMicroseconds >= 0 && into.cpuMicroseconds < run.cpuMicroseconds)
            run.cpuMicroseconds = into.cpuMicroseconds;
        into = run;
    }

private:
    benchmark::State& m_state;
    AllocationCount m_allocations;
    double m_cpu = 0;
};

// The line alone, on the emulated deck: each poll command in turn sent and
// its reply read, nothing shown, no timer.
struct BareLine {
    BareLine() {
        clock.real = true;
        const OpenResult opened = openLine(syscalls, deck.path().c_str());
        line = opened.line;
    }
    ~BareLine() {
        if (line.fd >= 0) closeLine(syscalls, line);
    }
    BareLine(const BareLine&) = delete;
    BareLine& operator=(const BareLine&) = delete;

    bool ok() const { return line.fd >= 0; }
    void exchange() {
        const Bytes message = kCommands[static_cast<size_t>(kPollSequence[step])].message;
        step = (step + 1) % kPollSequence.size();
        sendMessage(syscalls, line.fd, message);
        benchmark::DoNotOptimize(receiveReply(syscalls, clock, line.fd, reply));
    }

    test::DeckOnPty deck;
    Syscalls syscalls;
    test::FakeClock clock;
    OpenLine line;
    uint8_t reply[256] = {};
    size_t step = 0;
};

// No poll step can cost less than its exchange.
void BM_ExchangeFloor(benchmark::State& state) {
    BareLine bare;
    if (!bare.ok()) {
        state.SkipWithError("could not open the emulated deck's line");
        return;
    }
    StepMeter meter(state);
    meter.begin();
    for (auto _ : state)
        bare.exchange();
    meter.end(g_exchangeFloor);
}
BENCHMARK(BM_ExchangeFloor)->Unit(benchmark::kMicrosecond);

// A poll step of the controller on the in-memory panel and timer, driven by
// hand: the controller's own share, without Qt.
void BM_PollStepCore(benchmark::State& state) {
    struct Rig : test::WithDeck, test::ControllerOnFakes<Syscalls> {
        Rig() : ControllerOnFakes(deckPort()) {
            clock.real = true;
            diagnostics.keep = false;
            controller.start();
            controller.openPort();
            controller.switchAutoStatus(1);
        }
        ~Rig() { controller.shutDown(); }
    } rig;
    if (rig.controller.fileDescriptor() < 0) {
        state.SkipWithError("could not open the emulated deck's line");
        return;
    }
    // A whole pass first, so that every text is already shown once.
    for (int step = 0; step < 7; ++step) {
        rig.controller.pollStep();
        rig.settle();
    }
    rig.timers.periods.clear();
    rig.timers.periods.shrink_to_fit();
    rig.timers.periods.reserve(1u << 16);
    StepMeter meter(state);
    meter.begin();
    for (auto _ : state) {
        rig.controller.pollStep();
        rig.settle();
    }
    meter.end(g_coreStep);
    if (rig.panel.portStatus.text != "BVW-40") state.SkipWithError("model not decoded");
}
BENCHMARK(BM_PollStepCore)->Unit(benchmark::kMicrosecond)->Iterations(20000);

#ifdef DECKHAND_BENCH_QT

QApplication& application() {
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "deckhand_poll_bench";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *app;
}

// What re-arming the window's poll timer costs: one timerfd_settime for the
// kernel timer; a QTimer's dispatcher would register each start anew.
void BM_QtTimerRearm(benchmark::State& state) {
    application();
    QtPollTimer timer;
    timer.setCallback([] {});
    timer.start(10.0);
    StepMeter meter(state);
    meter.begin();
    for (auto _ : state) {
        timer.stop();
        timer.start(10.0);
    }
    meter.end(g_timerRearm);
}
BENCHMARK(BM_QtTimerRearm)->Unit(benchmark::kMicrosecond);

// The floor of a step that the event loop wakes for: a precise QTimer at
// 0.01 s, started once and never re-armed, running the exchange alone.
// Sleeping and being woken between steps costs the thread this much.
void BM_ExchangeOnTheEventLoop(benchmark::State& state) {
    application();
    BareLine bare;
    if (!bare.ok()) {
        state.SkipWithError("could not open the emulated deck's line");
        return;
    }
    int firings = 0;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &timer, [&] {
        bare.exchange();
        ++firings;
    });
    timer.start(10);
    auto waitForFiring = [&] {
        const int before = firings;
        while (firings == before)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    };
    for (int step = 0; step < 7; ++step)
        waitForFiring();
    StepMeter meter(state);
    meter.begin();
    for (auto _ : state)
        waitForFiring();
    meter.end(g_drivenFloor);
}
BENCHMARK(BM_ExchangeOnTheEventLoop)->Unit(benchmark::kMillisecond)->Iterations(300);

// The window on the offscreen platform, its controller on the real poll timer
// and an emulated deck's line.
struct QtRig {
    QtRig() : finder(std::vector<std::optional<std::string>>{deck.path()}) {
        clock.real = true;
        diagnostics.keep = false;
        window.show();
        QCoreApplication::processEvents();
        controller.openPort();
    }
    ~QtRig() { controller.shutDown(); }
    QtRig(const QtRig&) = delete;
    QtRig& operator=(const QtRig&) = delete;

    QApplication& app = application(); // before the window
    test::DeckOnPty deck;
    test::FakeClock clock;
    test::FakeDiagnostics diagnostics;
    Syscalls syscalls;
    test::FixedPortFinder finder;
    QtPollTimer timer;
    QtReactor reactor;
    SerialController controller{
        ControllerServices{clock, timer, diagnostics, syscalls, finder, reactor}};
    // The step's exchange to its end on the window's loop.
    void settle() {
        reactor.runUntil([this] { return !controller.exchangeInFlight(); },
                         std::chrono::seconds(10));
    }
    DeckhandWindow window{controller};
};

// One step driven by hand, then the events it caused (repaints) handled;
// with the docks (exchange log, deck status) shown, or hidden.
void pollStepQt(benchmark::State& state, bool docksShown, Figures& into) {
    QtRig rig;
    if (rig.controller.fileDescriptor() < 0) {
        state.SkipWithError("could not open the emulated deck's line");
        return;
    }
    if (!docksShown) {
        rig.window.exchangeLogDock()->hide();
        rig.window.statusBitsDock()->hide();
        QCoreApplication::processEvents();
    }
    rig.controller.switchAutoStatus(1);
    // The steps re-arm the timer with this period; it never comes due here.
    rig.controller.startTimer(10.0);
    for (int step = 0; step < 7; ++step) {
        rig.controller.pollStep();
        rig.settle();
        QCoreApplication::processEvents();
    }
    StepMeter meter(state);
    meter.begin();
    for (auto _ : state) {
        rig.controller.pollStep();
        rig.settle();
        QCoreApplication::processEvents();
    }
    meter.end(into);
}

void BM_PollStepQt(benchmark::State& state) {
    pollStepQt(state, true, g_qtStep);
}
BENCHMARK(BM_PollStepQt)->Unit(benchmark::kMicrosecond)->Iterations(5000);

void BM_PollStepQtDocksHidden(benchmark::State& state) {
    pollStepQt(state, false, g_qtStepDocksHidden);
}
BENCHMARK(BM_PollStepQtDocksHidden)->Unit(benchmark::kMicrosecond)->Iterations(5000);

// The application as it runs: the poll timer at 0.01 s on the event loop,
// one iteration per step. Wall time is the period; CPU time is the cost.
void pollStepQtTimerDriven(benchmark::State& state, bool docksShown, Figures& into) {
    QtRig rig;
    if (rig.controller.fileDescriptor() < 0) {
        state.SkipWithError("could not open the emulated deck's line");
        return;
    }
    if (!docksShown) {
        rig.window.exchangeLogDock()->hide();
        rig.window.statusBitsDock()->hide();
        QCoreApplication::processEvents();
    }
    rig.controller.startTimer(0.01);
    rig.controller.switchAutoStatus(1);
    auto waitForStep = [&] {
        const int32_t index = rig.controller.autoIndex();
        while (rig.controller.autoIndex() == index)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    };
    for (int step = 0; step < 7; ++step)
        waitForStep();
    StepMeter meter(state);
    meter.begin();
    for (auto _ : state)
        waitForStep();
    meter.end(into);
}

void BM_PollStepQtTimerDriven(benchmark::State& state) {
    pollStepQtTimerDriven(state, true, g_qtDrivenStep);
}
BENCHMARK(BM_PollStepQtTimerDriven)->Unit(benchmark::kMillisecond)->Iterations(300);

void BM_PollStepQtTimerDrivenDocksHidden(benchmark::State& state) {
    pollStepQtTimerDriven(state, false, g_qtDrivenStepDocksHidden);
}
BENCHMARK(BM_PollStepQtTimerDrivenDocksHidden)->Unit(benchmark::kMillisecond)->Iterations(300);

#endif

void printRow(const char* what, const Figures& figures, const Figures& floor) {
    if (figures.cpuMicroseconds < 0) {
        std::printf("%-34s %12s\n", what, "not run");
        return;
    }
    std::printf("%-34s %9.1f us %9.1f us %10.2f %8.2f %10.2f\n", what, figures.cpuMicroseconds,
                floor.cpuMicroseconds, figures.allocations, floor.allocations, figures.news);
}

void printTable() {
    if (!g_anyRun) return; // --help, say
    std::printf("\nPer poll step, in this thread (the deck's thread not counted); CPU is the\n"
                "lowest of the runs, allocations are operator new plus malloc:\n");
    std::printf("%-34s %12s %12s %10s %8s %10s\n", "", "CPU", "floor", "allocs", "floor",
                "of them new");
    printRow("exchange alone (the floor)", g_exchangeFloor, g_exchangeFloor);
    printRow("step, in-memory panel and timer", g_coreStep, g_exchangeFloor);
#ifdef DECKHAND_BENCH_QT
    // A Qt step can do no better than the line plus one re-arm of the timer.
    Figures qtFloor = g_exchangeFloor;
    if (g_timerRearm.allocations >= 0) {
        qtFloor.allocations += g_timerRearm.allocations;
        qtFloor.cpuMicroseconds += g_timerRearm.cpuMicroseconds;
    }
    printRow("poll timer stop and start", g_timerRearm, g_timerRearm);
    printRow("step, Qt window, by hand", g_qtStep, qtFloor);
    printRow("step, Qt window, docks hidden", g_qtStepDocksHidden, qtFloor);
    // Woken by the event loop, a step can do no better than the exchange so
    // woken, plus one re-arm.
    Figures drivenFloor = g_drivenFloor;
    if (drivenFloor.allocations >= 0 && g_timerRearm.allocations >= 0) {
        drivenFloor.allocations += g_timerRearm.allocations;
        drivenFloor.cpuMicroseconds += g_timerRearm.cpuMicroseconds;
    }
    printRow("exchange on the event loop, 0.01 s", g_drivenFloor, g_drivenFloor);
    printRow("step, Qt window, timer at 0.01 s", g_qtDrivenStep, drivenFloor);
    printRow("step, timer at 0.01 s, docks hidden", g_qtDrivenStepDocksHidden, drivenFloor);
#endif
}

// benchmark_main runs the benchmarks; the table follows them, when the program
// ends.
struct TableAtExit {
    TableAtExit() = default;
    TableAtExit(const TableAtExit&) = delete;
    TableAtExit& operator=(const TableAtExit&) = delete;
    ~TableAtExit() { printTable(); }
} g_tableAtExit;

} // namespace
