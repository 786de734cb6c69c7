// SPDX-License-Identifier: MIT
// What the Timing dock costs: the poll cadence at 0.01 s with the dock
// hidden (as the window starts, today's figure) and shown, in interleaved
// rounds so that the machine's load falls on both alike. Prints the figures
// beside each other and the target (shown within 2% of hidden); never fails.
#include "app/serial_controller.h"
#include "bench/window_rig.h"
#include "panel/deckhand_window.h"
#include "panel/qt_reactor.h"
#include "panel/qt_timer.h"
#include "panel/timing_view.h"
#include "serial/syscalls.h"
#include "support/deck_on_pty.h"
#include "support/fakes.h"

#include <QApplication>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

using namespace deckhand;

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Cadence {
    double stepsPerSecond = 0;
    double cpuMsPerStep = 0;
    uint64_t trips = 0; // round trips the dock counted (0 while hidden)
};

// Polls the emulated deck for `seconds` from the window's own timer, with
// the Timing dock shown or as the window starts (hidden).
Cadence pollFor(bool timingShown, double seconds) {
    test::DeckOnPty deck;
    if (!deck.ok()) return {};
    bench::ControllerOnLine rig(deck.path());
    SerialController& controller = rig.controller;
    DeckhandWindow window(controller);
    window.show();
    auto* dock = window.findChild<QDockWidget*>(QStringLiteral("timingDock"));
    auto* view = window.findChild<TimingView*>(QStringLiteral("timingView"));
    if (dock == nullptr || view == nullptr) return {};
    if (timingShown) dock->show();
    QApplication::processEvents();
    controller.switchAutoStatus(1);
    controller.toggleLine();

    deck.clearTrace();
    QElapsedTimer elapsed;
    elapsed.start();
    const double cpu = threadCpuMs();
    while (elapsed.elapsed() < static_cast<qint64>(seconds * 1000))
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double cpuUsed = threadCpuMs() - cpu;
    const auto steps = static_cast<double>(deck.trace().size());
    const double wall = static_cast<double>(elapsed.elapsed()) / 1000.0;
    Cadence cadence;
    cadence.trips = timingShown ? view->figures().trips : 0;
    controller.shutDown();
    cadence.stepsPerSecond = steps / wall;
    cadence.cpuMsPerStep = steps > 0 ? cpuUsed / steps : 0;
    return cadence;
}

// One paint of the dock's picture after five minutes of polling at ~80
// steps a second (24,000 trips in the timeline), in ms.
double fullTimelinePaintMs() {
    TimingFigures figures;
    uint32_t noise = 12345;
    for (int n = 0; n < 24000; ++n) {
        noise = noise * 1103515245U + 12345U;
        const auto kind = static_cast<CommandKind>(n % 7 == 0 ? 0 : (n % 7 == 2 ? 4 : 3));
        figures.add(kind, 1500 + (noise >> 16) % 2500,
                    int64_t{1'800'000'000'000} + int64_t{n} * 12);
    }
    QImage image(640, 340, QImage::Format_ARGB32);
    QElapsedTimer elapsed;
    elapsed.start();
    constexpr int kPaints = 20;
    for (int i = 0; i < kPaints; ++i) {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        PainterCanvas canvas(painter);
        paintTimingPlot(canvas, figures, image.width(), image.height());
    }
    return static_cast<double>(elapsed.nsecsElapsed()) / 1e6 / kPaints;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

    std::printf("Poll cadence at 0.01 s with the Timing dock, %d rounds of %.1f s each "
                "(emulated deck on a pseudo-terminal)\n",
                rounds, seconds);
    std::printf("%-6s %-22s %12s %14s %10s\n", "round", "Timing dock", "steps/s", "CPU ms/step",
                "trips");
    std::vector<double> hidden, shown, hiddenCpu, shownCpu;
    for (int round = 1; round <= rounds; ++round) {
        // Alternating which goes first, so neither always meets a warmer machine.
        for (const bool show :
             round % 2 == 1 ? std::vector{false, true} : std::vector{true, false}) {
            const Cadence c = pollFor(show, seconds);
            std::printf("%-6d %-22s %12.1f %14.3f %10llu\n", round,
                        show ? "shown" : "hidden (today's)", c.stepsPerSecond, c.cpuMsPerStep,
                        static_cast<unsigned long long>(c.trips));
            (show ? shown : hidden).push_back(c.stepsPerSecond);
            (show ? shownCpu : hiddenCpu).push_back(c.cpuMsPerStep);
        }
    }
    const double floor = median(hidden);
    const double figure = median(shown);
    std::printf("\n%-34s %12s %12s %8s\n", "median of the rounds", "figure", "floor", "ratio");
    std::printf("%-34s %12.1f %12.1f %8.3f   (target: at least 0.980)\n",
                "steps/s, dock shown vs hidden", figure, floor, floor > 0 ? figure / floor : 0.0);
    std::printf("%-34s %12.3f %12.3f %8.3f\n", "CPU ms/step, dock shown vs hidden",
                median(shownCpu), median(hiddenCpu),
                median(hiddenCpu) > 0 ? median(shownCpu) / median(hiddenCpu) : 0.0);
    std::printf("\nOne paint of the picture with five minutes of trips (24,000) in the "
                "timeline: %.2f ms (repainted at most every %d ms while rows come)\n",
                fullTimelinePaintMs(), TimingView::kRepaintMs);
    return 0;
}
