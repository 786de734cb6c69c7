// SPDX-License-Identifier: MIT
// The Qt reactor keeps its notifiers and timers for the next wait: a kept one
// serves only the wait it was handed last, and a cancelled wait never fires.
#include "panel/qt_reactor.h"
#include "qt_test_app.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <fcntl.h>
#include <unistd.h>

namespace deckhand::test {
namespace {

using namespace std::chrono_literals;

class QtReactorReuseTest : public ::testing::Test {
protected:
    void SetUp() override {
        qtApp();
        ASSERT_EQ(::pipe2(ends.data(), O_NONBLOCK | O_CLOEXEC), 0);
    }
    void TearDown() override {
        for (int fd : ends)
            if (fd >= 0) ::close(fd);
    }
    void writeByte() const { ASSERT_EQ(::write(ends[1], "x", 1), 1); }
    void drain() const {
        char byte = 0;
        while (::read(ends[0], &byte, 1) == 1) {
        }
    }

    std::array<int, 2> ends{-1, -1};
    QtReactor reactor;
};

TEST_F(QtReactorReuseTest, AKeptNotifierServesOnlyTheWaitHandedToItLast) {
    int first = 0;
    int second = 0;
    Reactor::Handle firstWait = 0;
    firstWait = reactor.watchReadable(ends[0], [&] {
        ++first;
        drain();
        reactor.cancel(firstWait); // as the engine does once its reply is in
    });
    writeByte();
    ASSERT_TRUE(reactor.runUntil([&] { return first == 1; }, 2s));

    Reactor::Handle secondWait = 0;
    secondWait = reactor.watchReadable(ends[0], [&] {
        ++second;
        drain();
        reactor.cancel(secondWait);
    });
    EXPECT_NE(secondWait, firstWait);
    writeByte();
    ASSERT_TRUE(reactor.runUntil([&] { return second == 1; }, 2s));
    EXPECT_EQ(first, 1);

    // Cancelled: readable data wakes nobody.
    writeByte();
    reactor.runUntil([] { return false; }, 50ms);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
}

TEST_F(QtReactorReuseTest, ACancelledTimerNeverFiresAndItsReuseKeepsTheNewTime) {
    int cancelled = 0;
    int kept = 0;
    const Reactor::Handle early = reactor.after(30'000, [&] { ++cancelled; });
    reactor.cancel(early);
    const auto start = std::chrono::steady_clock::now();
    reactor.after(60'000, [&] { ++kept; });
    ASSERT_TRUE(reactor.runUntil([&] { return kept == 1; }, 2s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 60ms);
    reactor.runUntil([] { return false; }, 60ms);
    EXPECT_EQ(cancelled, 0);
    EXPECT_EQ(kept, 1); // single shot, kept or not
}

} // namespace
} // namespace deckhand::test
