// SPDX-License-Identifier: MIT
// Deckhand's figures beside their floors, measured in one run and
// interleaved, so that the machine's other load falls on both alike:
//
//   exchange     one exchange through sendMessage/receiveReply against a
//                minimal tcflush/write/read loop that frames the reply the
//                same way (by its first byte), on the same kind of line and
//                deck; median and 99th percentile over interleaved blocks
//   cadence      the real window polling at 0.01 s against a minimal Qt
//                program that polls the same kind of deck from one precise
//                timer, re-armed after each step; steps per second and the
//                polling thread's CPU per step
//   silent deck  the window polling a deck that never answers: CPU of a core
//
// Prints a table; never fails on a figure. Usage:
//   deckhand_side_by_side [--exchanges N] [--rounds N] [--seconds S]
#include "app/serial_controller.h"
#include "app/services.h"
#include "bench/measure.h"
#include "panel/deckhand_window.h"
#include "panel/qt_reactor.h"
#include "panel/qt_timer.h"
#include "protocol/catalogue.h"
#include "protocol/messages.h"
#include "serial/clock.h"
#include "serial/exchange.h"
#include "serial/line.h"
#include "serial/syscalls.h"
#include "support/deck_on_pty.h"
#include "support/fake_syscalls.h"
#include "support/fakes.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace deckhand;
using Nanos = std::chrono::nanoseconds;
using SteadyTime = std::chrono::steady_clock;

struct Settings {
    int exchanges = 10'000; // per contender
    int rounds = 4;         // cadence rounds per contender
    double seconds = 3.0;   // length of one cadence round
};

using bench::threadCpuMicroseconds;

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at =
        static_cast<size_t>(std::lround(fraction * static_cast<double>(values.size() - 1)));
    return values[std::min(at, values.size() - 1)];
}

double median(std::vector<double> values) {
    return percentile(std::move(values), 0.5);
}

void row(const char* what, double figure, double floor, const char* unit, const char* target) {
    const double ratio = floor > 0 ? figure / floor : 0;
    std::printf("%-34s %12.2f %12.2f %-8s %7.3f  %s\n", what, figure, floor, unit, ratio, target);
}

// ---- The exchange ----------------------------------------------------------

// The floor: flush, write, then read the reply framed by its first byte, with
// nothing else around it.
bool minimalExchange(int fd, Bytes message, uint8_t* reply) {
    ::tcflush(fd, TCIFLUSH);
    if (::write(fd, message.data(), message.size()) != static_cast<ssize_t>(message.size()))
        return false;
    size_t have = 0;
    size_t want = 1;
    while (have < want) {
        const ssize_t got = ::read(fd, reply + have, want - have);
        if (got <= 0) return false;
        have += static_cast<size_t>(got);
        if (have >= 1) want = static_cast<size_t>(messageLength(reply[0]));
    }
    return true;
}

struct ExchangeFigures {
    std::vector<double> deckhand; // microseconds per exchange
    std::vector<double> floor;
};

ExchangeFigures measureExchanges(const Settings& settings) {
    ExchangeFigures figures;
    test::DeckOnPty deck;
    Syscalls syscalls;
    SteadyClock clock;
    OpenResult opened = openLine(syscalls, deck.path().c_str());
    if (!opened.ok()) {
        std::fprintf(stderr, "side_by_side: cannot open the emulated deck's line\n");
        if (opened.line.fd >= 0) closeLine(syscalls, opened.line);
        return figures;
    }
    const int fd = opened.line.fd;
    uint8_t reply[256] = {};
    constexpr int kBlock = 500;
    const int blocks = std::max(1, settings.exchanges / kBlock);
    figures.deckhand.reserve(static_cast<size_t>(blocks) * kBlock);
    figures.floor.reserve(static_cast<size_t>(blocks) * kBlock);
    size_t step = 0;
    const auto nextMessage = [&step] {
        const Bytes message = kCommands[static_cast<size_t>(kPollSequence[step])].message;
        step = (step + 1) % kPollSequence.size();
        return message;
    };
    const auto deckhandBlock = [&] {
        for (int i = 0; i < kBlock; ++i) {
            const Bytes message = nextMessage();
            const auto start = SteadyTime::now();
            sendMessage(syscalls, fd, message);
            const Reply got = receiveReply(syscalls, clock, fd, reply);
            const auto took = SteadyTime::now() - start;
            if (got.outcome == ReplyOutcome::Complete)
                figures.deckhand.push_back(static_cast<double>(Nanos(took).count()) / 1000.0);
        }
    };
    const auto floorBlock = [&] {
        for (int i = 0; i < kBlock; ++i) {
            const Bytes message = nextMessage();
            const auto start = SteadyTime::now();
            const bool ok = minimalExchange(fd, message, reply);
            const auto took = SteadyTime::now() - start;
            if (ok) figures.floor.push_back(static_cast<double>(Nanos(took).count()) / 1000.0);
        }
    };
    // Warm both paths, then alternate which goes first.
    deckhandBlock();
    floorBlock();
    figures.deckhand.clear();
    figures.floor.clear();
    for (int b = 0; b < blocks; ++b) {
        if (b % 2 == 0) {
            deckhandBlock();
            floorBlock();
        } else {
            floorBlock();
            deckhandBlock();
        }
    }
    closeLine(syscalls, opened.line);
    return figures;
}

// ---- Polling on the event loop ------------------------------------------------

// The real window and controller on the real services, polling `deck`.
struct WindowPoller {
    explicit WindowPoller(const std::string& path)
        : finder(std::vector<std::optional<std::string>>{path}),
          controller(ControllerServices{clock, timer, diagnostics, syscalls, finder, reactor}),
          window(controller) {
        window.show();
        controller.finishStartUp();
        controller.choosePort(0);
        // As the operator gets polling at 0.01 s: the switch on, then the open.
        controller.switchAutoStatus(1);
        controller.openPort();
        controller.switchAutoStatus(0);
    }
    ~WindowPoller() {
        controller.switchAutoStatus(0);
        controller.shutDown();
    }
    WindowPoller(const WindowPoller&) = delete;
    WindowPoller& operator=(const WindowPoller&) = delete;

    bool ok() const { return controller.fileDescriptor() >= 0 && controller.timerPeriod() == 0.01; }
    void start() { controller.switchAutoStatus(1); }
    void stop() { controller.switchAutoStatus(0); }

    SteadyClock clock;
    QtPollTimer timer;
    bench::CountingDiagnostics diagnostics;
    Syscalls syscalls;
    test::FixedPortFinder finder;
    QtReactor reactor;
    SerialController controller;
    DeckhandWindow window;
};

// The floor: a plain window and one precise single-shot timer, re-armed at the
// end of each step, each step one exchange of the poll sequence whose first
// reply byte a label shows when it changes.
struct MinimalPoller {
    explicit MinimalPoller(const std::string& path) {
        opened = openLine(syscalls, path.c_str());
        label.setText(QStringLiteral("--"));
        label.show();
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, &label, [this] { stepOnce(); });
    }
    ~MinimalPoller() {
        timer.stop();
        if (opened.line.fd >= 0) closeLine(syscalls, opened.line);
    }
    MinimalPoller(const MinimalPoller&) = delete;
    MinimalPoller& operator=(const MinimalPoller&) = delete;

    bool ok() const { return opened.ok(); }
    void start() {
        running = true;
        timer.start(10);
    }
    void stop() {
        running = false;
        timer.stop();
    }
    void stepOnce() {
        const Bytes message = kCommands[static_cast<size_t>(kPollSequence[step])].message;
        step = (step + 1) % kPollSequence.size();
        if (minimalExchange(opened.line.fd, message, reply) && reply[0] != shown) {
            shown = reply[0];
            label.setText(QString::number(shown, 16));
        }
        if (running) timer.start(10);
    }

    Syscalls syscalls;
    OpenResult opened;
    QLabel label;
    QTimer timer;
    uint8_t reply[256] = {};
    uint8_t shown = 0; // the first reply byte the label shows
    size_t step = 0;
    bool running = false;
};

// Runs the event loop for `ms` milliseconds.
void settle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Round {
    double stepsPerSecond = 0;
    double cpuPerStepUs = 0;
    double cpuShare = 0; // of one core
};

// Runs the event loop for `seconds` with `poller` polling and counts the
// commands that reach `deck`.
template <typename Poller> Round pollRound(Poller& poller, test::DeckOnPty& deck, double seconds) {
    deck.clearTrace();
    const double cpuBefore = threadCpuMicroseconds();
    QElapsedTimer elapsed;
    elapsed.start();
    poller.start();
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000.0), Qt::PreciseTimer, &loop,
                       &QEventLoop::quit);
    loop.exec();
    poller.stop();
    const double wall = static_cast<double>(elapsed.nsecsElapsed()) / 1e9;
    const double cpu = threadCpuMicroseconds() - cpuBefore;
    const auto steps = static_cast<double>(deck.trace().size());
    Round round;
    round.stepsPerSecond = steps / wall;
    round.cpuPerStepUs = steps > 0 ? cpu / steps : 0;
    round.cpuShare = cpu / (wall * 1e6);
    // Let a step that was under way finish before the other contender runs.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return round;
}

Settings parse(int argc, char** argv) {
    Settings settings;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--exchanges") == 0)
            settings.exchanges = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--rounds") == 0)
            settings.rounds = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--seconds") == 0)
            settings.seconds = std::atof(argv[i + 1]);
    }
    settings.exchanges = std::max(settings.exchanges, 500);
    settings.rounds = std::max(settings.rounds, 1);
    settings.seconds = std::max(settings.seconds, 0.5);
    return settings;
}

} // namespace

int main(int argc, char** argv) {
    const Settings settings = parse(argc, argv);
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);

    std::printf("%-34s %12s %12s %-8s %7s  %s\n", "figure", "deckhand", "floor", "unit", "ratio",
                "target");

    const ExchangeFigures exchanges = measureExchanges(settings);
    std::printf("# exchange: %zu and %zu exchanges in interleaved blocks of 500\n",
                exchanges.deckhand.size(), exchanges.floor.size());
    row("exchange, median", median(exchanges.deckhand), median(exchanges.floor), "us",
        "ratio <= 1.05");
    row("exchange, 99th percentile", percentile(exchanges.deckhand, 0.99),
        percentile(exchanges.floor, 0.99), "us", "");

    {
        test::DeckOnPty windowDeck;
        test::DeckOnPty floorDeck;
        WindowPoller window(windowDeck.path());
        MinimalPoller minimal(floorDeck.path());
        if (!window.ok() || !minimal.ok()) {
            std::fprintf(stderr, "side_by_side: cannot open the emulated decks' lines\n");
            return 1;
        }
        settle(500); // both windows mapped and painted before the first round
        std::vector<double> windowRate, floorRate, windowCpu, floorCpu;
        for (int r = 0; r < settings.rounds; ++r) {
            const bool windowFirst = r % 2 == 0;
            for (int turn = 0; turn < 2; ++turn) {
                if ((turn == 0) == windowFirst) {
                    const Round round = pollRound(window, windowDeck, settings.seconds);
                    windowRate.push_back(round.stepsPerSecond);
                    windowCpu.push_back(round.cpuPerStepUs);
                } else {
                    const Round round = pollRound(minimal, floorDeck, settings.seconds);
                    floorRate.push_back(round.stepsPerSecond);
                    floorCpu.push_back(round.cpuPerStepUs);
                }
            }
        }
        std::printf("# cadence: %d rounds of %.1f s each, interleaved, on the %s platform\n",
                    settings.rounds, settings.seconds,
                    QGuiApplication::platformName().toUtf8().constData());
        row("poll at 0.01 s, steps/s (median)", median(windowRate), median(floorRate), "steps/s",
            ">= 95 and ratio >= 0.98");
        row("poll at 0.01 s, CPU per step", median(windowCpu), median(floorCpu), "us",
            "ratio <= 1.5");
    }

    {
        // A deck that never answers: each step waits out the reply deadline,
        // so the question is only how little the wait costs.
        emulator::DeckOptions silent;
        silent.silent = true;
        test::DeckOnPty windowDeck(silent);
        test::DeckOnPty floorDeck(silent);
        WindowPoller window(windowDeck.path());
        MinimalPoller minimal(floorDeck.path());
        if (!window.ok() || !minimal.ok()) {
            std::fprintf(stderr, "side_by_side: cannot open the silent decks' lines\n");
            return 1;
        }
        // Both windows are new: let them be mapped and painted before the
        // wait is measured, and measure long enough that the first step's
        // change of what they show is not most of the figure.
        settle(500);
        const double seconds = std::max(6.0, 2.0 * settings.seconds);
        const Round windowRound = pollRound(window, windowDeck, seconds);
        const Round floorRound = pollRound(minimal, floorDeck, seconds);
        std::printf("# silent deck: %.1f s each, one after the other\n", seconds);
        row("silent deck, CPU of a core", windowRound.cpuShare * 100.0, floorRound.cpuShare * 100.0,
            "%", "under 1%");
    }
    return 0;
}
