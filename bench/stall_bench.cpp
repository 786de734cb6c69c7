// SPDX-License-Identifier: MIT
// The window's event-loop stall while it polls a misbehaving deck: a 5 ms
// probe timer in the window's own loop, and the longest gap between two of
// its ticks, beside the 20 ms target. "engine" is the real window and
// controller (replies awaited through the reactor); "blocking read" is the
// shape it replaced, one exchange read to its end inside a timer's callback
// (sendMessage and receiveReply), on the same kind of deck.
//
// Prints a table; never fails on a figure. Usage:
//   deckhand_stall_bench [--seconds S]
#include "app/serial_controller.h"
#include "app/services.h"
#include "bench/measure.h"
#include "panel/deckhand_window.h"
#include "panel/qt_reactor.h"
#include "panel/qt_timer.h"
#include "protocol/catalogue.h"
#include "serial/clock.h"
#include "serial/exchange.h"
#include "serial/line.h"
#include "serial/syscalls.h"
#include "support/deck_on_pty.h"
#include "support/fake_syscalls.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace deckhand;

constexpr double kTargetMs = 20.0;

struct Gaps {
    double worst = 0;
    double p95 = 0;
    size_t ticks = 0;
};

// Runs the loop for `seconds` with a 5 ms probe timer; its gaps in ms.
Gaps probeFor(double seconds) {
    std::vector<double> gaps;
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        gaps.push_back(static_cast<double>(now - last) / 1e6);
        last = now;
    });
    probe.start(5);
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), Qt::PreciseTimer, &loop,
                       &QEventLoop::quit);
    loop.exec();
    probe.stop();
    Gaps result;
    result.ticks = gaps.size();
    if (gaps.empty()) return result;
    std::sort(gaps.begin(), gaps.end());
    result.worst = gaps.back();
    result.p95 = gaps[static_cast<size_t>(0.95 * static_cast<double>(gaps.size() - 1))];
    return result;
}

// The window polling with Auto Status on, as the operator runs it.
Gaps engineStall(const emulator::DeckOptions& options, double seconds) {
    test::DeckOnPty deck(options);
    SteadyClock clock;
    QtPollTimer timer;
    bench::CountingDiagnostics diagnostics;
    Syscalls syscalls;
    test::FixedPortFinder finder(std::vector<std::optional<std::string>>{deck.path()});
    QtReactor reactor;
    SerialController controller(
        ControllerServices{clock, timer, diagnostics, syscalls, finder, reactor});
    Gaps gaps;
    {
        DeckhandWindow window(controller);
        window.show();
        controller.choosePort(0);
        controller.switchAutoStatus(1);
        controller.openPort();
        if (controller.fileDescriptor() >= 0) gaps = probeFor(seconds);
        controller.shutDown();
    }
    return gaps;
}

// The replaced shape: each poll step reads its reply to the end inside the
// timer's callback.
Gaps blockingStall(const emulator::DeckOptions& options, double seconds) {
    test::DeckOnPty deck(options);
    Syscalls syscalls;
    SteadyClock clock;
    OpenResult opened = openLine(syscalls, deck.path().c_str());
    if (!opened.ok()) return {};
    uint8_t reply[256] = {};
    size_t step = 0;
    QTimer poll;
    poll.setSingleShot(true);
    poll.setTimerType(Qt::PreciseTimer);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const Bytes message = kCommands[static_cast<size_t>(kPollSequence[step])].message;
        step = (step + 1) % kPollSequence.size();
        sendMessage(syscalls, opened.line.fd, message);
        receiveReply(syscalls, clock, opened.line.fd, reply);
        poll.start(10);
    });
    poll.start(10);
    const Gaps gaps = probeFor(seconds);
    poll.stop();
    closeLine(syscalls, opened.line);
    return gaps;
}

void row(const char* deck, const char* shape, const Gaps& gaps) {
    std::printf("%-22s %-14s %10.1f %10.1f %8zu   <= %.0f ms%s\n", deck, shape, gaps.p95,
                gaps.worst, gaps.ticks, kTargetMs, gaps.worst <= kTargetMs ? "" : "  (over)");
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 3.0;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);

    emulator::DeckOptions silent;
    silent.silent = true;
    emulator::DeckOptions cut;
    cut.truncate = 2;
    emulator::DeckOptions garbage;
    garbage.garbage = true;
    struct Deck {
        const char* name;
        emulator::DeckOptions options;
    };
    const Deck decks[] = {{"silent", silent},
                          {"short reply (2 bytes)", cut},
                          {"garbage", garbage},
                          {"answering", {}}};

    std::printf("# the window's loop: gaps of a 5 ms probe timer over %.1f s, ms\n", seconds);
    std::printf("%-22s %-14s %10s %10s %8s   %s\n", "deck", "shape", "p95 gap", "worst gap",
                "ticks", "target");
    for (const Deck& deck : decks) {
        row(deck.name, "engine", engineStall(deck.options, seconds));
        row(deck.name, "blocking read", blockingStall(deck.options, seconds));
    }
    return 0;
}
