// SPDX-License-Identifier: MIT
// A line whose device goes away on a real pseudo-terminal: one failure logged, then closed.
#include "line/line_fixture.h"
#include "protocol/format.h"
#include "protocol/messages.h"
#include "support/deck_on_pty.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace deckhand::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

size_t countStarting(const std::vector<std::string>& lines, const std::string& start) {
    return static_cast<size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const auto& line) { return line.rfind(start, 0) == 0; }));
}

int32_t pollCommandLength(int32_t autoIndex) {
    const auto index = static_cast<size_t>(kPollSequence[static_cast<size_t>(autoIndex)]);
    return static_cast<int32_t>(kCommands[index].message.size());
}

// What the panel and the controller show once a line has been closed because
// its device at `path` went away.
// Auto status on before the open, so that polling runs every 10 ms from it.
// The line's descriptor, or -1 when it did not open.
int openPolling(ControllerRig& rig) {
    rig.panel.autoStatus.value = 1;
    rig.controller.switchAutoStatus(1);
    rig.controller.toggleLine();
    return rig.controller.fileDescriptor();
}

void expectClosedAsLost(ControllerOnFakes<SeamSyscalls>& rig, const std::string& path,
                        const std::string& reason) {
    EXPECT_EQ(rig.controller.fileDescriptor(), -1);
    EXPECT_TRUE(rig.controller.lineLost());
    EXPECT_FALSE(rig.controller.timerScheduled());
    EXPECT_EQ(rig.timers.live(), 0);
    EXPECT_FALSE(rig.controller.reopenPort());
    EXPECT_TRUE(rig.panel.commandControlsDisabled());
    EXPECT_EQ(rig.panel.openButton.title, "Open");
    EXPECT_EQ(rig.panel.tc.text, "--:--:--:--");
    EXPECT_EQ(rig.panel.statusBar.text,
              "Line lost: " + path + " - " + reason + " (device unplugged?)");
    EXPECT_EQ(rig.panel.statusBar.writes, 1);
}

// The deck is unplugged while Deckhand polls it every 10 ms: the step that
// meets the loss logs its failed write as ever, closes the line once, and
// polling ends there.
TEST(UnpluggedLine, PollingStopsAfterOneFailedStepAndTheLineIsClosedOnce) {
    auto deck = std::make_unique<DeckOnPty>();
    ASSERT_TRUE(deck->ok());
    const std::string path = deck->path();
    ControllerRig rig({path});
    const int fd = openPolling(rig);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(rig.timers.livePeriod(), 0.01);
    rig.takeLog();

    for (int step = 0; step < 3; ++step)
        ASSERT_EQ(rig.timers.advance(0.01), 1);
    ASSERT_TRUE(deck->waitForCommands(3));
    EXPECT_TRUE(rig.takeLog().empty());
    EXPECT_EQ(rig.panel.statusBar.writes, 0);

    deck.reset(); // its side of the line closes: ours is hung up
    const size_t writesBefore = rig.syscalls.writes.size();
    const int32_t failingIndex = rig.controller.autoIndex();

    EXPECT_EQ(rig.timers.advance(0.1), 1);

    const std::vector<std::string> log = rig.takeLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), format("Tried to send %d bytes, write() returned -1\n",
                                  pollCommandLength(failingIndex)));
    EXPECT_EQ(countStarting(log, "Tried to send"), 1u);
    EXPECT_EQ(log.back(), format("Closing fd = %d\n", fd));
    EXPECT_EQ(countStarting(log, "Closing fd"), 1u);
    // Between them only what the close could not put back.
    for (size_t i = 1; i + 1 < log.size(); ++i)
        EXPECT_EQ(log[i].rfind("Error ", 0), 0u) << log[i];
    EXPECT_EQ(rig.syscalls.writes.size(), writesBefore + 1);
    // The exchange's own texts stay as it made them: no reply came.
    EXPECT_EQ(rig.panel.portStatus.text, "No VTR detected");
    expectClosedAsLost(rig, path, "Input/output error");
    // The switch stays as the operator left it, for the next open.
    EXPECT_TRUE(rig.controller.autoStatus());

    // Nothing more is written or logged, however long the timer runs.
    EXPECT_EQ(rig.timers.advance(2.0), 0);
    EXPECT_EQ(rig.syscalls.writes.size(), writesBefore + 1);
    EXPECT_TRUE(rig.takeLog().empty());
    EXPECT_EQ(rig.panel.statusBar.writes, 1);
}

// Both ends of a bare pseudo-terminal closed under an open, polling line.
TEST(UnpluggedLine, BothEndsClosedUnderPollingEndsItOnTheNextStep) {
    auto pty = std::make_unique<BarePty>();
    ASSERT_TRUE(pty->ok());
    const std::string path = pty->path();
    ControllerRig rig({path});
    const int fd = openPolling(rig);
    ASSERT_GE(fd, 0);
    rig.takeLog();

    pty.reset();
    const auto start = Clock::now();
    EXPECT_EQ(rig.timers.advance(0.05), 1);
    // Nothing waited for the read's half second.
    EXPECT_LT(Clock::now() - start, milliseconds(100));

    const std::vector<std::string> log = rig.takeLog();
    EXPECT_EQ(countStarting(log, "Tried to send"), 1u);
    EXPECT_EQ(countStarting(log, "Closing fd"), 1u);
    expectClosedAsLost(rig, path, "Input/output error");
    EXPECT_EQ(rig.syscalls.count(SeamSyscalls::Write), 1);
    EXPECT_EQ(rig.timers.advance(1.0), 0);
    EXPECT_EQ(rig.syscalls.count(SeamSyscalls::Write), 1);
}

// A command sent by the operator to an unplugged deck shows its exchange as
// any failed one does, then the line is closed.
TEST(UnpluggedLine, ACommandActionOnAGoneDeviceClosesTheLineAfterItsExchange) {
    auto deck = std::make_unique<DeckOnPty>();
    ASSERT_TRUE(deck->ok());
    const std::string path = deck->path();
    ControllerRig rig({path});
    rig.controller.toggleLine();
    const int fd = rig.controller.fileDescriptor();
    ASSERT_GE(fd, 0);
    rig.takeLog();

    deck.reset();
    rig.controller.issueCommand(Transport::Play);
    rig.settle();

    const std::vector<std::string> log = rig.takeLog();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0], "Tried to send 3 bytes, write() returned -1\n");
    EXPECT_EQ(log[1].rfind("Xmit time = ", 0), 0u) << log[1];
    EXPECT_EQ(log.back(), format("Closing fd = %d\n", fd));
    EXPECT_EQ(rig.panel.xmt.text, "0x20  01  21  ");
    EXPECT_EQ(rig.panel.roundTrip.text, "--");
    EXPECT_EQ(rig.panel.portStatus.text, "No VTR detected");
    expectClosedAsLost(rig, path, "Input/output error");
    EXPECT_EQ(rig.timers.scheduled, 0);
}

// The real syscalls behind the recording seam, with a hook run after each read.
struct HookedSyscalls : SeamSyscalls {
    ssize_t read(int fd, void* buffer, size_t count) override {
        const ssize_t got = SeamSyscalls::read(fd, buffer, count);
        const int error = errno;
        ++reads;
        if (afterRead) afterRead(reads);
        errno = error;
        return got;
    }
    std::function<void(int)> afterRead;
    int reads = 0;
};

// A controller on a bare pseudo-terminal whose master the test writes the
// deck's side of an exchange to, and closes.
struct HangUpRig : ControllerOnFakes<HookedSyscalls> {
    explicit HangUpRig(BarePty& pty)
        : ControllerOnFakes(std::vector<std::optional<std::string>>{pty.path()}) {
        clock.real = true;
        controller.start();
        controller.toggleLine();
        diagnostics.logLines.clear();
    }
    ~HangUpRig() { controller.shutDown(); }
    HangUpRig(const HangUpRig&) = delete;
    HangUpRig& operator=(const HangUpRig&) = delete;
};

// The first byte of a device type reply (five bytes) is on the line; the
// device goes away once it has been read.
TEST(UnpluggedLine, AHangUpInTheMiddleOfAReplyEndsReceptionWellBeforeTheDeadline) {
    BarePty pty;
    ASSERT_TRUE(pty.ok());
    HangUpRig rig(pty);
    const int fd = rig.controller.fileDescriptor();
    ASSERT_GE(fd, 0);

    rig.controller.sendCommand(kDeviceTypeRequestIndex);
    ASSERT_EQ(readBytes(pty.master(), 3).size(), 3u); // the request
    ASSERT_TRUE(writeBytes(pty.master(), {0x12}));
    rig.syscalls.afterRead = [&pty](int reads) {
        if (reads == 1) pty.closeMaster();
    };

    int32_t length = 0;
    const auto start = Clock::now();
    EXPECT_FALSE(rig.receive(&length));
    const auto took = Clock::now() - start;

    EXPECT_LT(took, milliseconds(100));
    EXPECT_EQ(length, 1);
    EXPECT_EQ(rig.controller.rcvBuffer()[0], 0x12);
    // Only a few reads, not a spin until the deadline.
    EXPECT_LE(rig.syscalls.reads, 3);
    const std::vector<std::string>& log = rig.diagnostics.logLines;
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "receiveMessage: tried to get 5 bytes, but only got 1\n");
    EXPECT_EQ(log.back(), format("Closing fd = %d\n", fd));
    EXPECT_EQ(rig.controller.fileDescriptor(), -1);
    EXPECT_EQ(rig.panel.statusBar.text.rfind("Line lost: " + pty.path() + " - ", 0), 0u)
        << rig.panel.statusBar.text;
}

// As above, but the device goes away while the read for the rest waits.
TEST(UnpluggedLine, AHangUpDuringAWaitingReadEndsItAtOnce) {
    BarePty pty;
    ASSERT_TRUE(pty.ok());
    HangUpRig rig(pty);
    ASSERT_GE(rig.controller.fileDescriptor(), 0);

    rig.controller.sendCommand(kDeviceTypeRequestIndex);
    ASSERT_EQ(readBytes(pty.master(), 3).size(), 3u); // the request
    ASSERT_TRUE(writeBytes(pty.master(), {0x12}));

    std::mutex mutex;
    std::condition_variable firstRead;
    bool haveFirst = false;
    rig.syscalls.afterRead = [&](int reads) {
        if (reads != 1) return;
        std::lock_guard lock(mutex);
        haveFirst = true;
        firstRead.notify_all();
    };
    std::atomic<Clock::rep> closedAt{0};
    std::thread unplug([&] {
        std::unique_lock lock(mutex);
        if (!firstRead.wait_for(lock, milliseconds(2000), [&] { return haveFirst; })) return;
        lock.unlock();
        std::this_thread::sleep_for(milliseconds(30)); // the next read is waiting by now
        closedAt = Clock::now().time_since_epoch().count();
        pty.closeMaster();
    });

    int32_t length = 0;
    const auto start = Clock::now();
    EXPECT_FALSE(rig.receive(&length));
    const auto returned = Clock::now();
    unplug.join();

    ASSERT_NE(closedAt.load(), 0);
    const Clock::time_point closed{Clock::duration(closedAt.load())};
    EXPECT_LT(returned - closed, milliseconds(100));
    EXPECT_LT(returned - start, milliseconds(400)); // the deadline is 500 ms
    EXPECT_EQ(length, 1);
    EXPECT_EQ(rig.controller.fileDescriptor(), -1);
}

} // namespace
} // namespace deckhand::test
