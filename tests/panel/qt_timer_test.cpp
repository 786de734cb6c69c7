// SPDX-License-Identifier: MIT
#include "panel/qt_timer.h"
#include "qt_test_app.h"

#include <gtest/gtest.h>

namespace deckhand::test {
namespace {

class QtTimerTest : public ::testing::Test {
protected:
    void SetUp() override { qtApp(); }
    QtTimerService service;
};

TEST_F(QtTimerTest, RepeatsUntilInvalidated) {
    int firings = 0;
    auto timer = service.scheduleRepeating(0.01, [&] { ++firings; });
    EXPECT_EQ(firings, 0); // never at once
    EXPECT_TRUE(runEventsUntil([&] { return firings >= 3; }));
}

TEST_F(QtTimerTest, ShorterPeriodFiresFirst) {
    int slow = 0;
    int slowAtFirstFast = -1;
    int fast = 0;
    auto slowTimer = service.scheduleRepeating(0.2, [&] { ++slow; });
    auto fastTimer = service.scheduleRepeating(0.01, [&] {
        if (fast++ == 0) slowAtFirstFast = slow;
    });
    ASSERT_TRUE(runEventsUntil([&] { return slow >= 1; }));
    EXPECT_EQ(slowAtFirstFast, 0);
    EXPECT_GE(fast, 1);
}

// A poll step stops its own timer from inside the callback; a reference timer
// of the same period shows that the stopped one stays quiet afterwards.
TEST_F(QtTimerTest, NeverFiresAgainOnceStoppedFromItsCallback) {
    enum class Stop { Invalidate, Destroy };
    for (Stop how : {Stop::Invalidate, Stop::Destroy}) {
        SCOPED_TRACE(how == Stop::Invalidate ? "invalidate" : "destroy");
        int stopped = 0;
        int reference = 0;
        std::unique_ptr<Timer> timer;
        timer = service.scheduleRepeating(0.01, [&] {
            ++stopped;
            if (how == Stop::Invalidate)
                timer->invalidate();
            else
                timer.reset();
        });
        auto referenceTimer = service.scheduleRepeating(0.01, [&] { ++reference; });
        ASSERT_TRUE(runEventsUntil([&] { return reference >= 6; }));
        EXPECT_EQ(stopped, 1);
    }
}

TEST_F(QtTimerTest, InvalidatedBeforeFirstFiringNeverFires) {
    int stopped = 0;
    int reference = 0;
    auto timer = service.scheduleRepeating(0.01, [&] { ++stopped; });
    timer->invalidate();
    timer->invalidate(); // twice is harmless
    auto referenceTimer = service.scheduleRepeating(0.01, [&] { ++reference; });
    ASSERT_TRUE(runEventsUntil([&] { return reference >= 4; }));
    EXPECT_EQ(stopped, 0);
}

TEST_F(QtTimerTest, TimerMayOutliveItsService) {
    int firings = 0;
    std::unique_ptr<Timer> timer;
    {
        QtTimerService shortLived;
        timer = shortLived.scheduleRepeating(0.01, [&] { ++firings; });
    }
    int reference = 0;
    auto referenceTimer = service.scheduleRepeating(0.01, [&] { ++reference; });
    ASSERT_TRUE(runEventsUntil([&] { return reference >= 3; }));
    EXPECT_EQ(firings, 0);
    timer->invalidate();
    timer.reset();
}

} // namespace
} // namespace deckhand::test
