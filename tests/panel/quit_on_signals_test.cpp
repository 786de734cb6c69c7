// SPDX-License-Identifier: MIT
// A termination signal reaches the event loop as an event instead of ending
// the process on the spot.
#include "panel/qt_test_app.h"
#include "panel/quit_on_signals.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

namespace deckhand {
namespace {

TEST(QuitOnSignals, HeldSignalsArriveThroughTheEventLoopInOrder) {
    test::qtApp();
    const int fd = QuitOnSignals::holdSignals();
    ASSERT_GE(fd, 0);
    std::vector<int> received;
    QuitOnSignals quit(fd, [&received](int signal) { received.push_back(signal); });

    // Had they not been held, either of these would end the test program.
    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_EQ(::raise(SIGHUP), 0);
    EXPECT_TRUE(received.empty()) << "handled outside the event loop";

    QDeadlineTimer bound(5000);
    while (received.size() < 2 && !bound.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Pending signals are read lowest number first.
    EXPECT_EQ(received, (std::vector<int>{SIGHUP, SIGTERM}));

    sigset_t held;
    sigemptyset(&held);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&held, signal);
    pthread_sigmask(SIG_UNBLOCK, &held, nullptr);
}

} // namespace
} // namespace deckhand
