// SPDX-License-Identifier: MIT
// The poll() reactor: deadlines in order, a watched pipe, cancelling from
// inside a callback, continuations after what posted them.
#include "app/poll_reactor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <unistd.h>
#include <vector>

namespace deckhand::test {
namespace {

using std::chrono::milliseconds;

class Pipe {
public:
    Pipe() { ok = ::pipe(ends) == 0; }
    ~Pipe() {
        if (ok) {
            ::close(ends[0]);
            ::close(ends[1]);
        }
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    bool ok = false;
    int ends[2] = {-1, -1};
};

TEST(PollReactor, DeadlinesRunOnceInTheOrderTheyFallDue) {
    PollReactor reactor;
    std::vector<std::string> ran;
    reactor.after(30'000, [&ran] { ran.push_back("late"); });
    reactor.after(5'000, [&ran] { ran.push_back("soon"); });
    const Reactor::Handle dropped = reactor.after(10'000, [&ran] { ran.push_back("dropped"); });
    reactor.cancel(dropped);
    ASSERT_TRUE(reactor.runUntil([&ran] { return ran.size() == 2; }, milliseconds(2000)));
    EXPECT_EQ(ran, (std::vector<std::string>{"soon", "late"}));
    EXPECT_TRUE(reactor.idle());
}

TEST(PollReactor, AWatchFiresWhileReadableUntilItCancelsItself) {
    Pipe pipe;
    ASSERT_TRUE(pipe.ok);
    PollReactor reactor;
    int calls = 0;
    Reactor::Handle watch = 0;
    watch = reactor.watchReadable(pipe.ends[0], [&] {
        ++calls;
        char byte = 0;
        ASSERT_EQ(::read(pipe.ends[0], &byte, 1), 1);
        if (byte == 'z') reactor.cancel(watch);
    });
    // Nothing to read: the loop waits its bound and runs nothing.
    reactor.runOnce(milliseconds(20));
    EXPECT_EQ(calls, 0);
    ASSERT_EQ(::write(pipe.ends[1], "az", 2), 2);
    ASSERT_TRUE(reactor.runUntil([&calls] { return calls == 2; }, milliseconds(2000)));
    EXPECT_TRUE(reactor.idle());
}

TEST(PollReactor, APostedContinuationRunsAfterWhatPostedIt) {
    PollReactor reactor;
    std::vector<int> order;
    reactor.post([&] {
        reactor.post([&order] { order.push_back(2); });
        order.push_back(1);
    });
    ASSERT_TRUE(reactor.runUntil([&order] { return order.size() == 2; }, milliseconds(2000)));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

} // namespace
} // namespace deckhand::test
