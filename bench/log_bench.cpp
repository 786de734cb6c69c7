// SPDX-License-Identifier: MIT
// What the window's exchange log costs: the poll cadence at 0.01 s with the
// log dock shown, hidden, and with no log at all; and the heap a full ring
// of 100,000 rows holds. Prints figures and never fails.
#include "app/serial_controller.h"
#include "bench/window_rig.h"
#include "panel/deckhand_window.h"
#include "panel/exchange_log_model.h"
#include "panel/qt_reactor.h"
#include "panel/qt_timer.h"
#include "serial/syscalls.h"
#include "support/deck_on_pty.h"
#include "support/fakes.h"

#include <QApplication>
#include <QDockWidget>
#include <QElapsedTimer>

#include <cstdio>
#include <ctime>
#include <malloc.h>

namespace {

using namespace deckhand;

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

size_t heapInUse() {
    return mallinfo2().uordblks;
}

struct Cadence {
    double stepsPerSecond = 0;
    double cpuMsPerStep = 0;
};

enum class LogMode { Shown, Hidden, None };

// Polls the emulated deck for `seconds` from the window's own timer.
Cadence pollFor(LogMode mode, double seconds) {
    test::DeckOnPty deck;
    if (!deck.ok()) return {};
    bench::ControllerOnLine rig(deck.path());
    SerialController& controller = rig.controller;
    DeckhandWindow window(controller);
    window.show();
    if (mode == LogMode::Hidden) window.exchangeLogDock()->hide();
    if (mode == LogMode::None) controller.setExchangeObserver(nullptr);
    controller.switchAutoStatus(1);
    controller.toggleLine();

    int steps = 0;
    deck.clearTrace();
    QElapsedTimer elapsed;
    elapsed.start();
    const double cpu = threadCpuMs();
    while (elapsed.elapsed() < static_cast<qint64>(seconds * 1000))
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double cpuUsed = threadCpuMs() - cpu;
    steps = static_cast<int>(deck.trace().size());
    const double wall = static_cast<double>(elapsed.elapsed()) / 1000.0;
    controller.shutDown();
    Cadence cadence;
    cadence.stepsPerSecond = steps / wall;
    cadence.cpuMsPerStep = steps > 0 ? cpuUsed / steps : 0;
    return cadence;
}

// A poll step's exchange as the controller hands it over: an LTC sense.
constexpr uint8_t kTypicalSent[] = {0x61, 0x0C, 0x01, 0x6E};
constexpr uint8_t kTypicalReply[] = {0x74, 0x04, 0x02, 0x01, 0x00, 0x00, 0x7B};

ExchangeFacts typicalRow(int n) {
    ExchangeFacts facts;
    facts.wallClockMs = 1'800'000'000'000 + n;
    facts.origin = RecordOrigin::Poll;
    facts.path = "/dev/ttyUSB0";
    facts.sent = Bytes(kTypicalSent);
    facts.reply = Bytes(kTypicalReply);
    facts.outcome = ReplyOutcome::Complete;
    facts.expected = 7;
    facts.roundTripUs = 2480;
    return facts;
}

// The ceiling a full ring must stay under.
constexpr double kFullRingTargetMb = 40.0;

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;

    std::printf("Poll cadence at 0.01 s for %.1f s each (emulated deck on a pseudo-terminal)\n",
                seconds);
    std::printf("%-28s %12s %14s\n", "log", "steps/s", "CPU ms/step");
    const struct {
        const char* name;
        LogMode mode;
    } modes[] = {{"dock shown", LogMode::Shown},
                 {"dock hidden (still kept)", LogMode::Hidden},
                 {"no observer", LogMode::None}};
    for (const auto& m : modes) {
        const Cadence c = pollFor(m.mode, seconds);
        std::printf("%-28s %12.1f %14.3f\n", m.name, c.stepsPerSecond, c.cpuMsPerStep);
    }

    const size_t before = heapInUse();
    {
        ExchangeLogModel model;
        ExchangeLogFilter filter;
        filter.setSourceModel(&model);
        const StatusMemory status{};
        for (int n = 0; n < ExchangeLogModel::kDefaultCapacity; ++n)
            model.appendFacts(typicalRow(n), status);
        model.flush();
        const size_t full = heapInUse() - before;
        std::printf("\nA full ring: %d rows (model and filter), %.1f MB of heap (target at most "
                    "%.0f MB), %.0f bytes a row\n",
                    model.size(), static_cast<double>(full) / 1e6, kFullRingTargetMb,
                    static_cast<double>(full) / static_cast<double>(model.size()));

        // Typing into the search field over the full ring: each keystroke
        // filters every row again.
        std::printf("\nSearching the full ring, a keystroke at a time (wall ms, rows shown):\n");
        for (const char* text : {"7", "74", "74 0", "74 04 02", "zzz", ""}) {
            QElapsedTimer elapsed;
            elapsed.start();
            filter.setSearchText(QString::fromLatin1(text));
            const double ms = static_cast<double>(elapsed.nsecsElapsed()) / 1e6;
            std::printf("  %-12s %10.1f ms %8d rows\n", *text != 0 ? text : "(cleared)", ms,
                        filter.rowCount());
        }
    }
    return 0;
}
