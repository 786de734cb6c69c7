// SPDX-License-Identifier: MIT
#include "panel/qt_timer.h"
#include "qt_test_app.h"

#include <gtest/gtest.h>

#include <memory>

namespace deckhand::test {
namespace {

class QtPollTimerTest : public ::testing::Test {
protected:
    void SetUp() override { qtApp(); }

    // A second timer at 0.01 s: its firings show that time has passed.
    int startReference() {
        reference.setCallback([this] { ++referenceFirings; });
        reference.start(0.01);
        return referenceFirings;
    }

    QtPollTimer timer;
    QtPollTimer reference;
    int referenceFirings = 0;
};

TEST_F(QtPollTimerTest, RepeatsUntilStopped) {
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

TEST_F(QtPollTimerTest, ShorterPeriodFiresFirst) {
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
TEST_F(QtPollTimerTest, StoppedAndRestartedFromItsCallbackKeepsFiring) {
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

TEST_F(QtPollTimerTest, NeverFiresAgainOnceStoppedFromItsCallback) {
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

TEST_F(QtPollTimerTest, StoppedBeforeFirstFiringNeverFires) {
    int stopped = 0;
    timer.setCallback([&] { ++stopped; });
    timer.stop(); // before any start: harmless
    timer.start(0.01);
    timer.stop();
    timer.stop(); // twice is harmless
    startReference();
    ASSERT_TRUE(runEventsUntil([&] { return referenceFirings >= 4; }));
    EXPECT_EQ(stopped, 0);
}

// Starting a running timer re-arms it: restarted every 10 ms, a 0.2 s timer
// never comes due in 0.3 s.
TEST_F(QtPollTimerTest, StartingAgainPutsTheNextFiringOnePeriodOn) {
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

TEST_F(QtPollTimerTest, OneCallbackServesEveryStartAndPeriod) {
    int firings = 0;
    timer.setCallback([&] { ++firings; });
    for (double period : {0.01, 0.02, 0.01}) {
        const int before = firings;
        timer.start(period);
        EXPECT_TRUE(runEventsUntil([&] { return firings >= before + 2; }));
        timer.stop();
    }
}

TEST_F(QtPollTimerTest, DestroyingTheTimerStopsIt) {
    int firings = 0;
    {
        QtPollTimer shortLived;
        shortLived.setCallback([&] { ++firings; });
        shortLived.start(0.01);
    }
    startReference();
    ASSERT_TRUE(runEventsUntil([&] { return referenceFirings >= 3; }));
    EXPECT_EQ(firings, 0);
}

TEST_F(QtPollTimerTest, ACallbackClearedWhileRunningIsNotCalled) {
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

} // namespace
} // namespace deckhand::test
