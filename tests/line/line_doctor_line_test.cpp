// SPDX-License-Identifier: MIT
// The doctor's battery on a real pseudo-terminal with the emulated deck, run
// on the poll() reactor: findings come while it runs, the loop is never held,
// and cancelling puts the line back at once.
#include "app/line_doctor.h"
#include "app/poll_reactor.h"
#include "serial/network_syscalls.h"
#include "support/deck_on_pty.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <termios.h>
#include <unistd.h>

namespace deckhand {
namespace {

using namespace std::chrono_literals;

std::string settingsOf(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    struct termios attrs {};
    const int rc = fd >= 0 ? ::tcgetattr(fd, &attrs) : -1;
    if (fd >= 0) ::close(fd);
    return rc == 0 ? std::string(reinterpret_cast<const char*>(&attrs), sizeof attrs) : "";
}

struct Probe {
    // Re-arms itself every 5 ms and keeps the longest gap between runs.
    void arm(PollReactor& reactor) {
        reactor.after(5000, [this, &reactor] {
            const auto now = std::chrono::steady_clock::now();
            if (last) worst = std::max(worst, now - *last);
            last = now;
            if (!stopped) arm(reactor);
        });
    }
    std::optional<std::chrono::steady_clock::time_point> last;
    std::chrono::steady_clock::duration worst{};
    bool stopped = false;
};

TEST(LineDoctorOnALine, TheLoopIsNeverHeldWhileTheBatteryWaitsOnASilentDeck) {
    emulator::DeckOptions silent;
    silent.silent = true;
    test::DeckOnPty deck(silent);
    ASSERT_TRUE(deck.ok());
    const std::string before = settingsOf(deck.path());
    NetworkSyscalls calls;
    SteadyClock clock;
    PollReactor reactor;
    LineDoctor doctor(calls, clock, reactor);
    std::vector<Finding> streamed;
    std::optional<DoctorResult> result;
    Probe probe;
    probe.arm(reactor);
    doctor.start(
        deck.path(), [&](const Finding& f) { streamed.push_back(f); },
        [&](const DoctorResult& r) { result = r; });
    ASSERT_TRUE(reactor.runUntil([&] { return result.has_value(); }, 20s));
    probe.stopped = true;
    ASSERT_EQ(streamed.size(), result->findings.size());
    EXPECT_EQ(result->findings.front().kind, FindingKind::NothingBack);
    EXPECT_EQ(result->exitCode(), 1);
    EXPECT_FALSE(doctor.running());
    // Seconds of waiting on the line, and no wake of the loop more than a few
    // ms late.
    EXPECT_GT(result->elapsedUs, 2'000'000u);
    EXPECT_LT(probe.worst, 50ms);
    EXPECT_EQ(settingsOf(deck.path()), before);
}

TEST(LineDoctorOnALine, CancellingPutsTheLineBackAndCallsNothingMore) {
    emulator::DeckOptions silent;
    silent.silent = true;
    test::DeckOnPty deck(silent);
    ASSERT_TRUE(deck.ok());
    const std::string before = settingsOf(deck.path());
    NetworkSyscalls calls;
    SteadyClock clock;
    PollReactor reactor;
    int calledBack = 0;
    {
        LineDoctor doctor(calls, clock, reactor);
        doctor.start(
            deck.path(), [&](const Finding&) { ++calledBack; },
            [&](const DoctorResult&) { ++calledBack; });
        reactor.runUntil([] { return false; }, 700ms);
        ASSERT_TRUE(doctor.running());
        EXPECT_NE(settingsOf(deck.path()), before); // set up for the protocol while it runs
        doctor.cancel();
        EXPECT_FALSE(doctor.running());
        EXPECT_EQ(settingsOf(deck.path()), before);
        // A second battery on the same doctor, dropped with it.
        doctor.start(deck.path(), nullptr, [&](const DoctorResult&) { ++calledBack; });
    }
    reactor.runUntil([] { return false; }, 600ms);
    EXPECT_EQ(calledBack, 0);
    EXPECT_EQ(settingsOf(deck.path()), before);
}

TEST(LineDoctorOnALine, ADeviceThatGoesAwayEndsTheBatteryWithThePortUnusable) {
    emulator::DeckOptions silent;
    silent.silent = true;
    auto deck = std::make_unique<test::DeckOnPty>(silent);
    ASSERT_TRUE(deck->ok());
    NetworkSyscalls calls;
    SteadyClock clock;
    PollReactor reactor;
    LineDoctor doctor(calls, clock, reactor);
    std::optional<DoctorResult> result;
    doctor.start(deck->path(), nullptr, [&](const DoctorResult& r) { result = r; });
    reactor.runUntil([] { return false; }, 900ms);
    ASSERT_TRUE(doctor.running());
    deck.reset(); // the pseudo-terminal's master closes: the slave hangs up
    ASSERT_TRUE(reactor.runUntil([&] { return result.has_value(); }, 10s));
    EXPECT_EQ(result->exitCode(), 2);
    ASSERT_FALSE(result->findings.empty());
    EXPECT_EQ(result->findings.front().kind, FindingKind::OpenFailed);
    EXPECT_NE(result->findings.front().cause.find("went away"), std::string::npos);
    EXPECT_LT(result->elapsedUs, 5'000'000u);
}

// Late replies on a port whose adapter's latency timer reads 16 ms: the
// timer is named as where the time goes.
TEST(LineDoctorOnALine, LateRepliesBehindALatencyTimerNameIt) {
    emulator::DeckOptions slow;
    slow.latencyUs = 12'000;
    test::DeckOnPty deck(slow);
    ASSERT_TRUE(deck.ok());
    char pattern[] = "/tmp/deckhand-sysfs-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path root = pattern;
    const std::string name = std::filesystem::path(deck.path()).filename().string();
    std::filesystem::create_directories(root / "class/tty" / name / "device");
    std::ofstream(root / "class/tty" / name / "device/latency_timer") << "16\n";

    NetworkSyscalls calls;
    SteadyClock clock;
    PollReactor reactor;
    LineDoctor::Options options;
    options.sysfsRoot = root.string();
    options.timingSenses = 8;
    LineDoctor doctor(calls, clock, reactor, options);
    std::optional<DoctorResult> result;
    doctor.start(deck.path(), nullptr, [&](const DoctorResult& r) { result = r; });
    ASSERT_TRUE(reactor.runUntil([&] { return result.has_value(); }, 20s));
    std::filesystem::remove_all(root);
    EXPECT_EQ(result->exitCode(), 1);
    const auto late = std::find_if(result->findings.begin(), result->findings.end(),
                                   [](const Finding& f) { return f.kind == FindingKind::Late; });
    ASSERT_NE(late, result->findings.end());
    EXPECT_NE(late->cause.find("latency timer holds received bytes for up to 16 ms"),
              std::string::npos)
        << late->cause;
    ASSERT_TRUE(result->trips.has_value());
    EXPECT_EQ(result->trips->count, 8);
    EXPECT_GE(result->trips->medianUs, 12'000u);
}

} // namespace
} // namespace deckhand
