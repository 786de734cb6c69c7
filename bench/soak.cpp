// SPDX-License-Identifier: MIT
// A soak: the real window (offscreen unless QT_QPA_PLATFORM says otherwise)
// polling the emulated deck on a pseudo-terminal for 20,000 steps, the deck's
// fault picked at random before each step from a seed printed at the start.
// Every 2,000 steps the port is closed and opened again. Prints resident
// memory, open descriptors and steps per second at the start and the end,
// and whether the port's settings came back byte for byte. A figure, never a
// failure on a number; it exits non-zero only when it could not run or the
// settings were not put back.
//
// Usage: deckhand_soak [--steps N] [--seed S]
#include "app/serial_controller.h"
#include "app/services.h"
#include "bench/measure.h"
#include "panel/deckhand_window.h"
#include "panel/qt_reactor.h"
#include "panel/qt_timer.h"
#include "serial/clock.h"
#include "serial/syscalls.h"
#include "support/deck_on_pty.h"
#include "support/fake_syscalls.h"

#include <QApplication>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace deckhand;
using SteadyTime = std::chrono::steady_clock;

long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

int openDescriptorCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count - 1; // the listing's own
}

std::optional<termios> settingsAt(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    termios attrs{};
    const bool read = ::tcgetattr(fd, &attrs) == 0;
    ::close(fd);
    if (!read) return std::nullopt;
    return attrs;
}

bool sameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// The faults a step may meet, with their weights out of 1000. The two that
// wait out the reply deadline are rare, so the run stays minutes long.
struct Fault {
    const char* name;
    int weight;
    void (*apply)(emulator::DeckOptions&);
};

const Fault kFaults[] = {
    {"healthy", 900, [](emulator::DeckOptions&) {}},
    {"latency 2 ms", 20, [](emulator::DeckOptions& o) { o.latencyUs = 2000; }},
    {"slow bytes in time", 15, [](emulator::DeckOptions& o) { o.slowBytesUs = 1000; }},
    {"garbage first", 15, [](emulator::DeckOptions& o) { o.garbage = true; }},
    {"bad checksum", 15, [](emulator::DeckOptions& o) { o.badChecksum = true; }},
    {"late copy", 15, [](emulator::DeckOptions& o) { o.lateReplyUs = 3000; }},
    {"NAK for all", 14, [](emulator::DeckOptions& o) { o.nakAll = true; }},
    {"truncated", 3, [](emulator::DeckOptions& o) { o.truncate = 2; }},
    {"silent", 3, [](emulator::DeckOptions& o) { o.silent = true; }},
};

const Fault& pick(std::mt19937_64& random) {
    int total = 0;
    for (const Fault& fault : kFaults)
        total += fault.weight;
    int at = std::uniform_int_distribution<int>(0, total - 1)(random);
    for (const Fault& fault : kFaults) {
        if (at < fault.weight) return fault;
        at -= fault.weight;
    }
    return kFaults[0];
}

struct Snapshot {
    long residentKiB = 0;
    int descriptors = 0;
};

Snapshot snapshot() {
    return Snapshot{residentKiB(), openDescriptorCount()};
}

} // namespace

int main(int argc, char** argv) {
    long steps = 20'000;
    uint64_t seed = std::random_device{}();
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--steps") == 0) steps = std::strtol(argv[i + 1], nullptr, 10);
        if (std::strcmp(argv[i], "--seed") == 0) seed = std::strtoull(argv[i + 1], nullptr, 10);
    }
    if (steps < 2000) steps = 2000;
    std::printf("soak: %ld steps, seed %llu\n", steps, static_cast<unsigned long long>(seed));
    std::fflush(stdout);

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);

    test::DeckOnPty deck;
    if (!deck.ok()) {
        std::fprintf(stderr, "soak: no pseudo-terminal\n");
        return 2;
    }
    const std::optional<termios> before = settingsAt(deck.path());

    SteadyClock clock;
    QtPollTimer timer;
    bench::CountingDiagnostics diagnostics;
    Syscalls syscalls;
    test::FixedPortFinder finder(std::vector<std::optional<std::string>>{deck.path()});
    QtReactor reactor;
    SerialController controller(
        ControllerServices{clock, timer, diagnostics, syscalls, finder, reactor});
    std::mt19937_64 random(seed);
    std::vector<long> faultCounts(std::size(kFaults));
    {
        DeckhandWindow window(controller);
        window.show();
        controller.finishStartUp();
        controller.choosePort(0);
        controller.openPort();
        if (controller.fileDescriptor() < 0) {
            std::fprintf(stderr, "soak: could not open %s\n", deck.path().c_str());
            return 2;
        }

        constexpr long kWindow = 1000; // steps per rate figure
        Snapshot start{};
        Snapshot end{};
        double firstRate = 0;
        double lastRate = 0;
        auto windowStart = SteadyTime::now();
        for (long step = 0; step < steps; ++step) {
            const auto index = static_cast<size_t>(&pick(random) - kFaults);
            ++faultCounts[index];
            emulator::DeckOptions options;
            kFaults[index].apply(options);
            deck.setOptions(options);
            controller.pollStep();
            reactor.runUntil([&controller] { return !controller.exchangeInFlight(); },
                             std::chrono::seconds(10));
            QCoreApplication::processEvents();
            // The test deck keeps every command it receives; that is its
            // memory, not Deckhand's.
            deck.clearTrace();

            if (step > 0 && step % 2000 == 0) {
                controller.toggleLine(); // close
                controller.toggleLine(); // and open again
            }
            if ((step + 1) % kWindow == 0) {
                const std::chrono::duration<double> took = SteadyTime::now() - windowStart;
                const double rate = static_cast<double>(kWindow) / took.count();
                if (step + 1 == kWindow) {
                    firstRate = rate;
                    start = snapshot();
                }
                lastRate = rate;
                if ((step + 1) % 5000 == 0) {
                    const Snapshot now = snapshot();
                    std::printf(
                        "after %6ld steps: %ld KiB resident, %d descriptors, %.1f steps/s\n",
                        step + 1, now.residentKiB, now.descriptors, rate);
                    std::fflush(stdout);
                }
                windowStart = SteadyTime::now();
            }
        }
        end = snapshot();
        deck.setOptions(emulator::DeckOptions{});
        controller.shutDown();

        std::printf("%-24s %12s %12s\n", "", "start", "end");
        std::printf("%-24s %12ld %12ld\n", "resident memory (KiB)", start.residentKiB,
                    end.residentKiB);
        std::printf("%-24s %12d %12d\n", "open descriptors", start.descriptors, end.descriptors);
        std::printf("%-24s %12.1f %12.1f\n", "steps per second", firstRate, lastRate);
        const uint64_t logLines = diagnostics.lines + diagnostics.outLines;
        std::printf("log lines: %llu\n", static_cast<unsigned long long>(logLines));
        std::printf("faults met:");
        for (size_t i = 0; i < std::size(kFaults); ++i)
            std::printf(" %s %ld;", kFaults[i].name, faultCounts[i]);
        std::printf("\n");
    }
    const std::optional<termios> after = settingsAt(deck.path());
    const bool restored = before && after && sameSettings(*before, *after);
    std::printf("port settings put back: %s\n", restored ? "yes, byte for byte" : "NO");
    return restored ? 0 : 1;
}
