// SPDX-License-Identifier: MIT
// The Qt poll timer on both its clocks: period, repeats, stop and restart.
#include "panel/qt_timer.h"
#include "qt_test_app.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace deckhand::test {
namespace {

// Every case runs on both clocks: the kernel timer the window uses and the
// QTimer it falls back to.
class QtPollTimerTest : public ::testing::TestWithParam<QtPollTimer::Clock> {
protected:
    void SetUp() override { qtApp(); }

    // Keeps the loop away for a while, as a long step or a busy window does,
    // so that a timer comes due with nobody there to see it.
    static void keepTheLoopBusy(std::chrono::milliseconds time) {
        std::this_thread::sleep_for(time);
    }

    // A second timer at 0.01 s: its firings show that time has passed.
    int startReference() {
        reference.setCallback([this] { ++referenceFirings; });
        reference.start(0.01);
        return referenceFirings;
    }

    QtPollTimer timer{GetParam()};
    QtPollTimer reference{GetParam()};
    int referenceFirings = 0;
};

TEST_P(QtPollTimerTest, KeepsTimeWithTheClockAskedFor) {
    // On Linux a timerfd can always be had by a process with descriptors to spare.
    EXPECT_EQ(timer.clock(), GetParam());
}

TEST_P(QtPollTimerTest, RepeatsUntilStopped) {
    int firings = 0;
    timer.setCallback([&] { ++firings; });
    EXPECT_FALSE(timer.isActive());
    timer.start(0.01);
    EXPECT_TRUE(timer.isActive());
    EXPECT_EQ(firings, 0); // never at once
    EXPECT_TRUE(runEventsUntil([&] { return firings >= 3; }));
    timer.stop();
    EXPECT_FALSE(timer.isActive());
}

TEST_P(QtPollTimerTest, ShorterPeriodFiresFirst) {
    int slow = 0;
    int slowAtFirstFast = -1;
    int fast = 0;
    timer.setCallback([&] { ++slow; });
    reference.setCallback([&] {
        if (fast++ == 0) slowAtFirstFast = slow;
    });
    timer.start(0.2);
    reference.start(0.01);
    ASSERT_TRUE(runEventsUntil([&] { return slow >= 1; }));
    EXPECT_EQ(slowAtFirstFast, 0);
    EXPECT_GE(fast, 1);
}

// The poll step's own pattern: stopped on entry, re-armed at the end.
TEST_P(QtPollTimerTest, StoppedAndRestartedFromItsCallbackKeepsFiring) {
    int firings = 0;
    timer.setCallback([&] {
        timer.stop();
        EXPECT_FALSE(timer.isActive());
        ++firings;
        timer.start(0.01);
    });
    timer.start(0.01);
    EXPECT_TRUE(runEventsUntil([&] { return firings >= 5; }));
    EXPECT_TRUE(timer.isActive());
}

TEST_P(QtPollTimerTest, NeverFiresAgainOnceStoppedFromItsCallback) {
    int stopped = 0;
    timer.setCallback([&] {
        ++stopped;
        timer.stop();
    });
    timer.start(0.01);
    startReference();
    ASSERT_TRUE(runEventsUntil([&] { return referenceFirings >= 6; }));
    EXPECT_EQ(stopped, 1);
    EXPECT_FALSE(timer.isActive());
}

// Stopped before it came due, or after it came due while the loop was busy
// elsewhere (a long step): either way that period never runs the callback.
TEST_P(QtPollTimerTest, AStoppedTimerNeverFires) {
    for (const bool cameDue : {false, true}) {
        int firings = 0;
        timer.setCallback([&] { ++firings; });
        timer.stop(); // before any start: harmless
        timer.start(cameDue ? 0.002 : 0.01);
        if (cameDue) keepTheLoopBusy(std::chrono::milliseconds(20));
        timer.stop();
        timer.stop(); // twice is harmless
        const int referenceBefore = startReference();
        ASSERT_TRUE(runEventsUntil([&] { return referenceFirings >= referenceBefore + 4; }));
        reference.stop();
        EXPECT_EQ(firings, 0) << (cameDue ? "came due" : "before it came due");
    }
}

// Starting a running timer re-arms it: restarted every 10 ms, a 0.2 s timer
// never comes due in 0.3 s.
TEST_P(QtPollTimerTest, StartingAgainPutsTheNextFiringOnePeriodOn) {
    int firings = 0;
    timer.setCallback([&] { ++firings; });
    timer.start(0.2);
    reference.setCallback([&] {
        ++referenceFirings;
        timer.start(0.2);
    });
    reference.start(0.01);
    ASSERT_TRUE(runEventsUntil([&] { return referenceFirings >= 30; }));
    EXPECT_EQ(firings, 0);
    reference.stop();
    EXPECT_TRUE(runEventsUntil([&] { return firings >= 1; }));
}

TEST_P(QtPollTimerTest, OneCallbackServesEveryStartAndPeriod) {
    int firings = 0;
    timer.setCallback([&] { ++firings; });
    for (double period : {0.01, 0.02, 0.01}) {
        const int before = firings;
        timer.start(period);
        EXPECT_TRUE(runEventsUntil([&] { return firings >= before + 2; }));
        timer.stop();
    }
}

TEST_P(QtPollTimerTest, DestroyingTheTimerStopsIt) {
    int firings = 0;
    {
        QtPollTimer shortLived{GetParam()};
        shortLived.setCallback([&] { ++firings; });
        shortLived.start(0.01);
    }
    startReference();
    ASSERT_TRUE(runEventsUntil([&] { return referenceFirings >= 3; }));
    EXPECT_EQ(firings, 0);
}

TEST_P(QtPollTimerTest, ACallbackClearedWhileRunningIsNotCalled) {
    timer.start(0.01); // no callback yet: firing is harmless
    int firings = 0;
    timer.setCallback([&] { ++firings; });
    ASSERT_TRUE(runEventsUntil([&] { return firings >= 1; }));
    timer.setCallback(nullptr);
    const int before = firings;
    startReference();
    ASSERT_TRUE(runEventsUntil([&] { return referenceFirings >= 4; }));
    EXPECT_EQ(firings, before);
}

// The first firing comes one period after start, never sooner; each later
// one a period after the step that re-armed it.
TEST_P(QtPollTimerTest, NeverFiresBeforeItsPeriod) {
    QElapsedTimer since;
    std::vector<qint64> waitsNs;
    timer.setCallback([&] {
        waitsNs.push_back(since.nsecsElapsed());
        timer.stop();
        since.start();
        timer.start(0.015);
    });
    since.start();
    timer.start(0.015);
    ASSERT_TRUE(runEventsUntil([&] { return waitsNs.size() >= 4; }));
    for (const qint64 waitNs : waitsNs)
        EXPECT_GE(waitNs, 15'000'000) << "fired " << (15'000'000 - waitNs) << " ns early";
}

// Once stopped, the timer stops waking the event loop: a window that has
// stopped polling sleeps.
TEST_P(QtPollTimerTest, AStoppedTimerNoLongerWakesTheLoop) {
    int firings = 0;
    timer.setCallback([&] { ++firings; });
    EXPECT_FALSE(timer.wakesTheLoop());
    timer.start(0.005);
    EXPECT_TRUE(timer.wakesTheLoop());
    ASSERT_TRUE(runEventsUntil([&] { return firings >= 1; }));
    timer.stop();
    startReference();
    ASSERT_TRUE(runEventsUntil([&] { return referenceFirings >= 4; }));
    EXPECT_FALSE(timer.wakesTheLoop());
    EXPECT_EQ(firings, 1);
    timer.start(0.005);
    EXPECT_TRUE(timer.wakesTheLoop());
}

// A period that came due while the loop was busy is dropped by a new
// start(), which counts its period from then.
TEST_P(QtPollTimerTest, RestartingAfterAPeriodCameDueWaitsTheNewPeriod) {
    int firings = 0;
    timer.setCallback([&] { ++firings; });
    timer.start(0.002);
    keepTheLoopBusy(std::chrono::milliseconds(20));
    timer.start(0.3);
    startReference();
    ASSERT_TRUE(runEventsUntil([&] { return referenceFirings >= 8; }));
    EXPECT_EQ(firings, 0);
    EXPECT_TRUE(runEventsUntil([&] { return firings >= 1; }));
}

// Periods the controller never sets still give a working timer: none fires
// at once, none disarms it, none overflows it.
TEST_P(QtPollTimerTest, OddPeriodsStillFire) {
    for (const double period : {0.0, -1.0, std::nan(""), 0.0000001}) {
        int firings = 0;
        timer.setCallback([&] { ++firings; });
        timer.start(period);
        EXPECT_EQ(firings, 0) << period;
        EXPECT_TRUE(runEventsUntil([&] { return firings >= 2; })) << period;
        timer.stop();
    }
    int firings = 0;
    timer.setCallback([&] { ++firings; });
    timer.start(1e12);
    EXPECT_TRUE(timer.isActive());
    startReference();
    ASSERT_TRUE(runEventsUntil([&] { return referenceFirings >= 3; }));
    EXPECT_EQ(firings, 0);
}

INSTANTIATE_TEST_SUITE_P(Clocks, QtPollTimerTest,
                         ::testing::Values(QtPollTimer::Clock::Kernel, QtPollTimer::Clock::QtTimer),
                         [](const ::testing::TestParamInfo<QtPollTimer::Clock>& info) {
                             return info.param == QtPollTimer::Clock::Kernel ? "Kernel" : "QtTimer";
                         });

} // namespace
} // namespace deckhand::test
