// SPDX-License-Identifier: MIT
// One exchange over an open line: the command written, one reply read with
// its framing and deadline, and both shown in hex. The emulated deck answers
// on a real pseudo-terminal.
#include "line/line_fixture.h"
#include "protocol/format.h"
#include "protocol/messages.h"
#include "support/deck_on_pty.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <sys/ioctl.h>
#include <thread>

namespace deckhand::test {
namespace {

using Step = SeamSyscalls::Step;
using emulator::DeckOptions;
using ByteList = std::vector<uint8_t>;

ByteList firstBytes(const uint8_t* bytes, int32_t count) {
    return ByteList(bytes, bytes + (count > 0 ? count : 0));
}

// Waits, at most `bound`, until `count` bytes stand unread on `fd`.
bool waitUnread(int fd, int count,
                std::chrono::milliseconds bound = std::chrono::milliseconds(2000)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    for (;;) {
        int unread = 0;
        if (::ioctl(fd, FIONREAD, &unread) == 0 && unread >= count) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

class ExchangeTest : public ::testing::Test {
protected:
    explicit ExchangeTest(bool fakeClock = false) : rig({deck.path()}, fakeClock) {}

    void SetUp() override {
        ASSERT_TRUE(deck.ok());
        rig.controller.toggleLine();
        ASSERT_GE(rig.controller.fileDescriptor(), 0);
        rig.takeLog();
        rig.syscalls.calls.clear();
    }

    void setDeck(const std::function<void(DeckOptions&)>& change) {
        DeckOptions options = deck.options();
        change(options);
        deck.setOptions(options);
    }

    // Sends and receives as a command does; the count, or -1 when receiving failed.
    int32_t exchange(int32_t index) {
        rig.controller.sendCommand(index);
        int32_t length = 0;
        const bool whole = rig.receive(&length);
        lastLength = length;
        return whole ? length : -1;
    }

    ByteList received() const { return firstBytes(rig.controller.rcvBuffer(), lastLength); }

    DeckOnPty deck;
    ControllerRig rig;
    int32_t lastLength = 0;
};

class FakeClockExchangeTest : public ExchangeTest {
protected:
    FakeClockExchangeTest() : ExchangeTest(true) {}
};

TEST_F(ExchangeTest, StopIsWrittenAfterAFlushAndItsAcknowledgeShown) {
    const uint64_t before = rig.clock.microseconds();
    rig.controller.showSentBytes(kStopIndex);
    EXPECT_EQ(rig.panel.xmt.text, "0x20  00  20  ");

    rig.controller.sendCommand(kStopIndex);
    int32_t length = 0;
    ASSERT_TRUE(rig.receive(&length));
    EXPECT_EQ(length, 3);
    EXPECT_EQ(firstBytes(rig.controller.rcvBuffer(), length), (ByteList{0x10, 0x01, 0x11}));
    rig.controller.showReceivedBytes(rig.controller.rcvBuffer(), length);
    EXPECT_EQ(rig.panel.rcv.text, "0x10  01  11    (Ack)");

    // The send left the hex alone and kept its message.
    EXPECT_EQ(rig.panel.xmt.text, "0x20  00  20  ");
    EXPECT_EQ(firstBytes(rig.controller.xmtBuffer(), rig.controller.xmtLength()),
              (ByteList{0x20, 0x00, 0x20}));
    ASSERT_EQ(rig.syscalls.writes.size(), 1u);
    EXPECT_EQ(rig.syscalls.writes[0], (ByteList{0x20, 0x00, 0x20}));
    ASSERT_GE(rig.syscalls.calls.size(), 3u);
    EXPECT_EQ(rig.syscalls.calls[0], Step::Flush);
    EXPECT_EQ(rig.syscalls.calls[1], Step::Write);
    EXPECT_EQ(rig.syscalls.calls[2], Step::Read);

    ASSERT_TRUE(deck.waitForCommands(1));
    const auto trace = deck.trace();
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(trace[0].bytes, (ByteList{0x20, 0x00, 0x20}));
    EXPECT_GE(rig.controller.stopTime(), before);
    EXPECT_TRUE(rig.diagnostics.logLines.empty());
}

TEST_F(ExchangeTest, ANotAcknowledgeWithErrorBitsIsMarked) {
    setDeck([](DeckOptions& o) { o.nakAll = true; });
    ASSERT_EQ(exchange(kPlayIndex), 4);
    EXPECT_EQ(received(), (ByteList{0x11, 0x12, 0x01, 0x24}));
    rig.controller.showReceivedBytes(rig.controller.rcvBuffer(), lastLength);
    EXPECT_EQ(rig.panel.rcv.text, "0x11  12  01  24    (Nak)");
}

TEST_F(ExchangeTest, AByteAboveSevenFShowsAsTwoDigits) {
    setDeck([](DeckOptions& o) { o.deviceType = 0x20AB; });
    ASSERT_EQ(exchange(kDeviceTypeRequestIndex), 5);
    rig.controller.showReceivedBytes(rig.controller.rcvBuffer(), lastLength);
    EXPECT_EQ(rig.panel.rcv.text, "0x12  11  20  ab  ee  ");
}

TEST_F(ExchangeTest, ASilentDeckIsNotDetected) {
    setDeck([](DeckOptions& o) { o.silent = true; });
    rig.panel.rcv.setText("previous reply");
    const uint64_t before = rig.clock.microseconds();

    rig.controller.sendCommand(kStopIndex);
    int32_t length = 77;
    EXPECT_FALSE(rig.receive(&length));

    EXPECT_EQ(length, 0);
    EXPECT_EQ(rig.panel.portStatus.text, "No VTR detected");
    EXPECT_EQ(rig.panel.rcv.text, "previous reply");
    EXPECT_GE(rig.controller.stopTime(), before);
    EXPECT_EQ(rig.syscalls.count(Step::Read), 1);
    EXPECT_TRUE(rig.diagnostics.logLines.empty());
    ASSERT_TRUE(deck.waitForCommands(1));
}

TEST_F(ExchangeTest, AReplyCutShortBeforeTheDeadlineIsLoggedWithWhatCame) {
    setDeck([](DeckOptions& o) { o.truncate = 5; });
    EXPECT_EQ(exchange(kCurrTimeSenseLTCIndex), -1);
    ASSERT_EQ(lastLength, 5);
    EXPECT_EQ(rig.diagnostics.logLines,
              std::vector<std::string>{"receiveMessage: tried to get 7 bytes, but only got 5\n"});
    // The first five bytes of the time data of a tape standing at zero.
    EXPECT_EQ(received(), (ByteList{0x74, 0x04, 0x00, 0x00, 0x00}));
}

TEST_F(ExchangeTest, TheTailOfALateReplyIsDiscardedBeforeTheNextWrite) {
    setDeck([](DeckOptions& o) { o.lateReplyUs = 50'000; });
    ASSERT_EQ(exchange(kStopIndex), 3);
    // The late copy of the acknowledge now stands unread on the line.
    ASSERT_TRUE(waitUnread(rig.controller.fileDescriptor(), 3));
    setDeck([](DeckOptions& o) { o.lateReplyUs.reset(); });

    ASSERT_EQ(exchange(kDeviceTypeRequestIndex), 5);
    EXPECT_EQ(received(), (ByteList{0x12, 0x11, 0x20, 0x01, 0x44}));
}

TEST_F(ExchangeTest, AWholeReplyIsTakenByItsFirstByteAndTheRestLeftUnread) {
    // The deck sends a stray 3-byte frame ahead of its acknowledge.
    setDeck([](DeckOptions& o) { o.garbage = true; });
    ASSERT_EQ(exchange(kStopIndex), 3);
    EXPECT_EQ(received(), (ByteList{0xF0, 0x0F, 0xA5}));
    rig.controller.showReceivedBytes(rig.controller.rcvBuffer(), lastLength);
    EXPECT_EQ(rig.panel.rcv.text, "0xf0  0f  a5  ");
    EXPECT_TRUE(waitUnread(rig.controller.fileDescriptor(), 3));
}

// The reply stands on the line before reception starts; the scripted clock
// alone decides when the deadline has come.
TEST_F(FakeClockExchangeTest, TheDeadlineIsTestedBetweenReadsAgainstTheStart) {
    const uint64_t start = 5'000'000;
    struct Case {
        const char* name;
        ByteList onTheLine;
        std::optional<size_t> readLimit;
        std::deque<uint64_t> readings; // after the start: one per read, then the stop time
        int reads;
        int32_t length;
    };
    const Case cases[] = {
        // After the first byte, 450 ms on; after the second read, just short
        // of the deadline, so a third read is made (a silent half second);
        // after that, the deadline itself.
        {"ReachedOnlyAtHalfASecond",
         {0x74, 0x04},
         std::nullopt,
         {450'000, 499'999, 500'000, 600'000},
         3,
         2},
        // One byte a read, the first 450 ms after the start and the rest 40 ms
        // apart: whole 240 ms after its first byte, yet cut at 530 ms.
        {"CountedFromTheStartNotFromTheFirstByte",
         {0x74, 0x04, 0x12, 0x34, 0x56, 0x23, 0x3F},
         1,
         {450'000, 490'000, 530'000, 570'000, 610'000, 650'000, 690'000, 730'000},
         3,
         3},
    };
    setDeck([](DeckOptions& o) { o.silent = true; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        deck.clearTrace();
        rig.takeLog();
        rig.syscalls.readLimit.reset();
        rig.controller.sendCommand(kCurrTimeSenseLTCIndex);
        ASSERT_TRUE(deck.waitForCommands(1));
        deck.inject(c.onTheLine);
        ASSERT_TRUE(
            waitUnread(rig.controller.fileDescriptor(), static_cast<int>(c.onTheLine.size())));

        rig.syscalls.readLimit = c.readLimit;
        rig.clock.script = {start};
        for (uint64_t after : c.readings)
            rig.clock.script.push_back(start + after);
        rig.clock.step = 100'000; // a clock that moves on, should reading go wrong
        rig.syscalls.calls.clear();

        int32_t length = 0;
        EXPECT_FALSE(rig.receive(&length));

        EXPECT_EQ(length, c.length);
        EXPECT_EQ(rig.syscalls.count(Step::Read), c.reads);
        EXPECT_EQ(rig.takeLog(),
                  std::vector<std::string>{
                      format("receiveMessage: tried to get 7 bytes, but only got %d\n", c.length)});
        EXPECT_EQ(rig.controller.stopTime(), start + c.readings[static_cast<size_t>(c.reads)]);
        EXPECT_EQ(firstBytes(rig.controller.rcvBuffer(), c.length),
                  ByteList(c.onTheLine.begin(), c.onTheLine.begin() + c.length));
    }
}

TEST_F(ExchangeTest, AShortOrFailedWriteIsLoggedAndReceptionStillRuns) {
    struct Case {
        std::optional<size_t> limit;
        bool fail;
        const char* line;
    };
    const Case cases[] = {
        {2, false, "Tried to send 4 bytes, write() returned 2\n"},
        {std::nullopt, true, "Tried to send 4 bytes, write() returned -1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        rig.syscalls.writeLimit = c.limit;
        // An error that says nothing of the device: EIO would mean it is
        // gone, and the line would be closed (see the unplugged line tests).
        if (c.fail) rig.syscalls.fail(Step::Write, EINTR);
        rig.syscalls.calls.clear();
        rig.panel.portStatus.setText("");

        rig.controller.sendCommand(kCurrTimeSenseLTCIndex);
        int32_t length = 0;
        EXPECT_FALSE(rig.receive(&length));

        EXPECT_EQ(rig.takeLog(), std::vector<std::string>{c.line});
        EXPECT_GE(rig.syscalls.count(Step::Read), 1);
        // The deck never had a whole command, so it stayed silent.
        EXPECT_EQ(rig.panel.portStatus.text, "No VTR detected");
        EXPECT_EQ(length, 0);
        EXPECT_EQ(firstBytes(rig.controller.xmtBuffer(), rig.controller.xmtLength()),
                  (ByteList{0x61, 0x0C, 0x01, 0x6E}));
        EXPECT_TRUE(rig.panel.xmt.text.empty());
    }
}

TEST_F(ExchangeTest, AnInvalidIndexShowsItsTextAndWritesNothing) {
    ASSERT_EQ(exchange(kStopIndex), 3);
    rig.syscalls.calls.clear();
    rig.syscalls.writes.clear();

    for (int32_t index : {-1, kCommandCount}) {
        SCOPED_TRACE(index);
        const std::string text = format("Invalid command index: %d\n", index);
        rig.panel.xmt.setText("");
        rig.controller.sendCommand(index);
        EXPECT_EQ(rig.panel.xmt.text, text);
        rig.panel.xmt.setText("");
        rig.controller.showSentBytes(index);
        EXPECT_EQ(rig.panel.xmt.text, text);
    }
    EXPECT_TRUE(rig.syscalls.calls.empty());
    EXPECT_TRUE(rig.syscalls.writes.empty());
    EXPECT_EQ(firstBytes(rig.controller.xmtBuffer(), rig.controller.xmtLength()),
              (ByteList{0x20, 0x00, 0x20}));
    EXPECT_TRUE(rig.diagnostics.logLines.empty());
}

TEST(ExchangeWithoutALine, BothSidesSayTheLineIsNotOpen) {
    DeckOnPty deck;
    ASSERT_TRUE(deck.ok());
    ControllerRig rig({deck.path()});

    // The index is checked before the line.
    rig.controller.sendCommand(-1);
    EXPECT_EQ(rig.panel.xmt.text, "Invalid command index: -1\n");

    rig.controller.showSentBytes(kStatusSenseVVTRIndex);
    EXPECT_EQ(rig.panel.xmt.text, "0x61  20  2a  ab  ");
    rig.controller.sendCommand(kStopIndex);
    EXPECT_EQ(rig.panel.xmt.text, "Serial port not open!");

    int32_t length = 42;
    EXPECT_FALSE(rig.receive(&length));
    EXPECT_EQ(rig.panel.rcv.text, "Serial port not open!");
    EXPECT_EQ(length, 42);
    EXPECT_EQ(rig.controller.stopTime(), 0u);
    EXPECT_EQ(rig.controller.xmtLength(), 0);
    EXPECT_TRUE(rig.syscalls.calls.empty());
    EXPECT_TRUE(rig.diagnostics.logLines.empty());
    EXPECT_EQ(rig.panel.portStatus.text, "");
}

TEST(ShowReceiveMessage, MarksAcknowledgeExactlyAndEveryNotAcknowledge) {
    struct Case {
        ByteList bytes;
        int32_t count; // -2: the bytes' own size
        const char* text;
    };
    const Case cases[] = {
        {{}, 0, "No response"},
        {{0x10, 0x01, 0x11}, -1, "No response"},
        {{0x10, 0x01, 0x11}, -2, "0x10  01  11    (Ack)"},
        {{0x10, 0x01, 0x11, 0x00}, -2, "0x10  01  11  00    (Ack)"},
        {{0x10, 0x01, 0x12}, -2, "0x10  01  12  "},
        {{0x10, 0x01, 0x11}, 2, "0x10  01  "},
        {{0x11, 0x12, 0x23}, -2, "0x11  12  23    (Nak)"},
        {{0x11, 0x12, 0x23, 0x46}, -2, "0x11  12  23  46    (Nak)"},
        {{0x11, 0x12, 0x01, 0x24}, -2, "0x11  12  01  24    (Nak)"},
        {{0x11, 0x12, 0x04, 0x27}, -2, "0x11  12  04  27    (Nak)"},
        {{0x11, 0x12}, -2, "0x11  12  "},
        {{0x11, 0x13, 0x01, 0x25}, -2, "0x11  13  01  25  "},
        {{0xAB, 0xFF, 0x80}, -2, "0xab  ff  80  "},
    };
    ControllerRig rig({});
    for (const Case& c : cases) {
        const int32_t count = c.count == -2 ? static_cast<int32_t>(c.bytes.size()) : c.count;
        rig.controller.showReceivedBytes(c.bytes.data(), count);
        EXPECT_EQ(rig.panel.rcv.text, c.text) << count;
    }
    rig.controller.showReceivedBytes(nullptr, 3);
    EXPECT_EQ(rig.panel.rcv.text, "No response");
}

} // namespace
} // namespace deckhand::test
