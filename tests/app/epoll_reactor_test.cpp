// SPDX-License-Identifier: MIT
// The epoll reactor: deadlines in order, a watched pipe, cancelling from
// inside a callback, continuations after what posted them, a descriptor
// number closed and used again, a hang-up seen as readable.
#include "app/epoll_reactor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <unistd.h>
#include <vector>

namespace deckhand::test {
namespace {

using std::chrono::milliseconds;

struct Pipe {
    Pipe() { ok = ::pipe(ends) == 0; }
    ~Pipe() {
        for (const int fd : ends)
            if (fd >= 0) ::close(fd);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    bool ok = false;
    int ends[2] = {-1, -1};
};

TEST(EpollReactor, DeadlinesRunOnceInTheOrderTheyFallDue) {
    EpollReactor reactor;
    ASSERT_TRUE(reactor.ok());
    std::vector<std::string> ran;
    reactor.after(30'000, [&ran] { ran.push_back("late"); });
    reactor.after(5'000, [&ran] { ran.push_back("soon"); });
    reactor.after(5'000, [&ran] { ran.push_back("soon too"); });
    const Reactor::Handle dropped = reactor.after(10'000, [&ran] { ran.push_back("dropped"); });
    reactor.cancel(dropped);
    ASSERT_TRUE(reactor.runUntil([&ran] { return ran.size() == 3; }, milliseconds(2000)));
    EXPECT_EQ(ran, (std::vector<std::string>{"soon", "soon too", "late"}));
    EXPECT_TRUE(reactor.idle());
}

TEST(EpollReactor, AWatchFiresWhileReadableUntilItCancelsItself) {
    Pipe pipe;
    ASSERT_TRUE(pipe.ok);
    EpollReactor reactor;
    int calls = 0;
    Reactor::Handle watch = 0;
    watch = reactor.watchReadable(pipe.ends[0], [&] {
        ++calls;
        char byte = 0;
        ASSERT_EQ(::read(pipe.ends[0], &byte, 1), 1);
        if (byte == 'z') reactor.cancel(watch);
    });
    reactor.runOnce(milliseconds(20));
    EXPECT_EQ(calls, 0);
    ASSERT_EQ(::write(pipe.ends[1], "az", 2), 2);
    ASSERT_TRUE(reactor.runUntil([&calls] { return calls == 2; }, milliseconds(2000)));
    EXPECT_TRUE(reactor.idle());
}

TEST(EpollReactor, APostedContinuationRunsAfterWhatPostedIt) {
    EpollReactor reactor;
    std::vector<int> order;
    reactor.post([&] {
        reactor.post([&order] { order.push_back(2); });
        order.push_back(1);
    });
    ASSERT_TRUE(reactor.runUntil([&order] { return order.size() == 2; }, milliseconds(2000)));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

// A port closed and opened again often gets the same descriptor number: the
// new watch must see the new descriptor, and cancelling the new watch must
// leave nothing behind.
TEST(EpollReactor, ADescriptorNumberUsedAgainIsWatchedAgain) {
    EpollReactor reactor;
    auto first = std::make_unique<Pipe>();
    ASSERT_TRUE(first->ok);
    const int number = first->ends[0];
    int oldCalls = 0;
    const Reactor::Handle old = reactor.watchReadable(number, [&oldCalls] { ++oldCalls; });
    reactor.cancel(old);
    first.reset();
    Pipe second;
    ASSERT_TRUE(second.ok);
    ASSERT_EQ(second.ends[0], number);
    int calls = 0;
    const Reactor::Handle watch = reactor.watchReadable(second.ends[0], [&] {
        char byte = 0;
        if (::read(second.ends[0], &byte, 1) == 1) ++calls;
    });
    ASSERT_EQ(::write(second.ends[1], "x", 1), 1);
    ASSERT_TRUE(reactor.runUntil([&calls] { return calls == 1; }, milliseconds(2000)));
    EXPECT_EQ(oldCalls, 0);
    reactor.cancel(watch);
    EXPECT_TRUE(reactor.idle());
}

TEST(EpollReactor, AHangUpIsSeenAsReadable) {
    Pipe pipe;
    ASSERT_TRUE(pipe.ok);
    EpollReactor reactor;
    bool sawEnd = false;
    Reactor::Handle watch = 0;
    watch = reactor.watchReadable(pipe.ends[0], [&] {
        char byte = 0;
        if (::read(pipe.ends[0], &byte, 1) == 0) {
            sawEnd = true;
            reactor.cancel(watch);
        }
    });
    ::close(pipe.ends[1]);
    pipe.ends[1] = -1;
    ASSERT_TRUE(reactor.runUntil([&sawEnd] { return sawEnd; }, milliseconds(2000)));
}

} // namespace
} // namespace deckhand::test
