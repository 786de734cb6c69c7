// SPDX-License-Identifier: MIT
// The watch of tap ports on the poll() reactor, on real pseudo-terminals
// standing in for the tap adapters: exchanges paired on two ports and on
// one merged port, ports that vanish, a port that cannot be used, and every
// port's own settings back after stop.
#include "app/poll_reactor.h"
#include "app/tap_session.h"
#include "emulator/line.h"
#include "serial/clock.h"
#include "serial/syscalls.h"
#include "support/line_settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace deckhand::test {
namespace {

using namespace std::chrono_literals;

// Each test starts a session on the slave paths of freshly opened pseudo-terminals, writes bytes
// into the masters and runs the reactor until the collected events meet a condition. The callback
// passed by start appends to events, which count and runUntilCount then read. Settings taken in
// SetUp, before a session has touched the ports, are the baseline for the checks that follow stop.
class TapSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here leaves SetUp at once; googletest then skips the test body but still
        // runs TearDown.
        for (emulator::Pty* pty : {&first, &second})
            ASSERT_EQ(emulator::openPty(*pty), 0);
        firstBefore = settingsAt(first.slave);
        secondBefore = settingsAt(second.slave);
    }
    void TearDown() override {
        // Runs before the terminals close, and also after tests that stopped the session
        // themselves or whose start failed, so stop must accept a session that is not running.
        session.stop();
        emulator::closePty(first);
        emulator::closePty(second);
    }
    bool start(const std::vector<std::string>& paths) {
        return session.start(paths, "/nonexistent-sysfs", 0,
                             [this](const MonitorEvent& e) { events.push_back(e); });
    }
    void send(emulator::Pty& pty, const std::vector<uint8_t>& bytes) {
        // A fatal assertion in a helper returns from the helper only; the calling test goes on.
        ASSERT_EQ(::write(pty.master, bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }
    size_t count(MonitorEvent::Kind kind) const {
        size_t n = 0;
        for (const MonitorEvent& e : events)
            n += e.kind == kind ? 1 : 0;
        return n;
    }
    bool runUntilCount(MonitorEvent::Kind kind, size_t n) {
        // The condition is "at least n", so a test that needs an exact number checks count
        // afterwards. The limit turns a missing event into a failure instead of a hang.
        return reactor.runUntil([&] { return count(kind) >= n; }, 5000ms);
    }

    Syscalls calls;
    SteadyClock clock;
    PollReactor reactor;
    // Declared after the three objects it is built from, so they outlive it. The events vector is
    // destroyed before it, which is why TearDown stops the session first.
    TapSession session{calls, clock, reactor};
    std::vector<MonitorEvent> events;
    emulator::Pty first;
    emulator::Pty second;
    struct termios firstBefore {};
    struct termios secondBefore {};
};

TEST_F(TapSessionTest, TwoPortsPairACommandWithItsReplyAndPutThePortsBack) {
    ASSERT_TRUE(start({first.path, second.path}));
    EXPECT_EQ(session.monitorOptions().source, first.path + "+" + second.path);
    // Shows that start really changed the port; without this the restore check after stop could
    // pass trivially.
    EXPECT_FALSE(sameSettings(settingsAt(first.slave), firstBefore));
    // The last byte is the sum of those before it: 0x20 + 0x01 = 0x21.
    send(first, {0x20, 0x01, 0x21});
    send(second, {0x10, 0x01, 0x11});
    ASSERT_TRUE(runUntilCount(MonitorEvent::Kind::Exchange, 1));
    // This reference is valid only while events does not grow, so it is used only before stop.
    const MonitorEvent& e = events.front();
    EXPECT_EQ(e.command.bytes, (std::vector<uint8_t>{0x20, 0x01, 0x21}));
    EXPECT_EQ(e.reply.bytes, (std::vector<uint8_t>{0x10, 0x01, 0x11}));
    EXPECT_EQ(e.record.origin, "tap");
    EXPECT_EQ(e.record.command, "Play");
    EXPECT_GE(e.latencyLastUs, e.latencyUs);
    EXPECT_TRUE(session.stop().empty());
    EXPECT_TRUE(sameSettings(settingsAt(first.slave), firstBefore));
    EXPECT_TRUE(sameSettings(settingsAt(second.slave), secondBefore));
    EXPECT_EQ(session.counts().exchanges, 1U);
    EXPECT_TRUE(reactor.idle());
}

TEST_F(TapSessionTest, OneMergedPortTellsTheSenderByTheFirstByte) {
    ASSERT_TRUE(start({first.path}));
    send(first, {0x61, 0x0c, 0x01, 0x6e});
    // The data bytes 04 03 02 01 read backwards give the expected 01:02:03:04.
    send(first, {0x74, 0x04, 0x04, 0x03, 0x02, 0x01, 0x82});
    ASSERT_TRUE(runUntilCount(MonitorEvent::Kind::Exchange, 1));
    EXPECT_EQ(events.front().record.timecode, "01:02:03:04");
    session.stop();
    EXPECT_TRUE(sameSettings(settingsAt(first.slave), firstBefore));
}

TEST_F(TapSessionTest, ACommandLeftUnansweredIsReportedFromTheLoopsDeadline) {
    ASSERT_TRUE(start({first.path, second.path}));
    send(first, {0x20, 0x00, 0x20});
    // Nothing more is read: only the session's own deadline can end it.
    ASSERT_TRUE(runUntilCount(MonitorEvent::Kind::Command, 1));
    EXPECT_NE(events.front().flags & kFlagNoReply, 0U);
}

TEST_F(TapSessionTest, PortsThatVanishEndTheirSidesAndSaySoOnce) {
    bool allGone = false;
    session.setAllGone([&allGone] { allGone = true; });
    ASSERT_TRUE(start({first.path, second.path}));
    emulator::closePty(first);
    ASSERT_TRUE(runUntilCount(MonitorEvent::Kind::PortGone, 1));
    EXPECT_TRUE(session.anyLive());
    EXPECT_FALSE(allGone);
    emulator::closePty(second);
    ASSERT_TRUE(reactor.runUntil([&] { return allGone; }, 5000ms));
    EXPECT_EQ(count(MonitorEvent::Kind::PortGone), 2U);
    // Losing both ports does not end the session; it counts as running until stop.
    EXPECT_TRUE(session.running());
    session.stop();
    EXPECT_FALSE(session.running());
    EXPECT_TRUE(reactor.idle());
}

TEST_F(TapSessionTest, APortThatCannotBeUsedLeavesTheOtherAsItWas) {
    EXPECT_FALSE(start({first.path, "/dev/deckhand-no-such-tap"}));
    EXPECT_FALSE(session.running());
    EXPECT_EQ(session.failure().path, "/dev/deckhand-no-such-tap");
    EXPECT_EQ(session.failure().open.failedAt, OpenStage::Open);
    EXPECT_EQ(session.failure().open.error, ENOENT);
    // Holds whether the first port was never changed or was changed and put back.
    EXPECT_TRUE(sameSettings(settingsAt(first.slave), firstBefore));
    EXPECT_TRUE(reactor.idle());
}

} // namespace
} // namespace deckhand::test
