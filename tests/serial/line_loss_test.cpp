// SPDX-License-Identifier: MIT
// A device gone mid-exchange, through the in-memory seam: what says so, and no spinning.
#include "serial/exchange.h"
#include "support/fake_syscalls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <vector>

namespace deckhand::test {
namespace {

// The recording seam whose reads, once the queued input is used up, fail
// with `readError` (0: they come back empty, as a quiet line's do).
class LosingSyscalls : public RecordingSyscalls {
public:
    ssize_t read(int fd, void* buffer, size_t count) override {
        if (!input.empty() || readError == 0) return RecordingSyscalls::read(fd, buffer, count);
        calls.push_back("read");
        errno = readError;
        return -1;
    }
    int reads() const { return static_cast<int>(std::count(calls.begin(), calls.end(), "read")); }

    int readError = 0;
};

const std::vector<uint8_t> kPlay = {0x20, 0x01, 0x21};

class SendToAGoneDevice : public ::testing::TestWithParam<int> {};

TEST_P(SendToAGoneDevice, AWriteFailingWithItsErrorSaysSo) {
    RecordingSyscalls calls;
    calls.writeError = GetParam();
    LineLoss loss;
    EXPECT_EQ(sendMessage(calls, 4, kPlay, &loss), -1);
    EXPECT_TRUE(loss.gone);
    EXPECT_EQ(loss.error, GetParam());
    // The error alone tells: no poll() is needed.
    EXPECT_EQ(calls.calls, (std::vector<std::string>{"tcflush", "write"}));
}

INSTANTIATE_TEST_SUITE_P(Errors, SendToAGoneDevice, ::testing::Values(EIO, ENXIO, ENODEV));

TEST(SendMessageLoss, AnotherErrorOnALineThatHasNotHungUpIsNoLoss) {
    RecordingSyscalls calls;
    calls.writeError = EINTR;
    LineLoss loss;
    EXPECT_EQ(sendMessage(calls, 4, kPlay, &loss), -1);
    EXPECT_FALSE(loss.gone);
    EXPECT_EQ(calls.calls, (std::vector<std::string>{"tcflush", "write", "pollHangup"}));
}

TEST(SendMessageLoss, AnotherErrorOnAHungUpLineIsALossWithoutAnErrno) {
    RecordingSyscalls calls;
    calls.writeError = EAGAIN;
    calls.hungUp = true;
    LineLoss loss;
    sendMessage(calls, 4, kPlay, &loss);
    EXPECT_TRUE(loss.gone);
    EXPECT_EQ(loss.error, 0);
}

TEST(SendMessageLoss, AWriteThatWorksAsksNothingMore) {
    RecordingSyscalls calls;
    calls.hungUp = true; // not asked: nothing failed
    LineLoss loss;
    EXPECT_EQ(sendMessage(calls, 4, kPlay, &loss), 3);
    EXPECT_FALSE(loss.gone);
    EXPECT_EQ(calls.calls, (std::vector<std::string>{"tcflush", "write"}));
}

// Reception against a clock that moves 10 us a reading: a line that answers
// every read at once would be read 50 000 times before the deadline.
struct Reception {
    LosingSyscalls calls;
    FakeClock clock;
    std::array<uint8_t, 256> buffer{};
    Reception() { clock.step = 10; }
    Reply receive() { return receiveReply(calls, clock, 3, buffer); }
};

TEST(ReceiveReplyLoss, AnEmptyFirstReadOnAHungUpLineIsSilentAndGone) {
    Reception r;
    r.calls.hungUp = true;
    const Reply reply = r.receive();
    EXPECT_EQ(reply.outcome, ReplyOutcome::Silent);
    EXPECT_EQ(reply.count, 0);
    EXPECT_TRUE(reply.loss.gone);
    EXPECT_EQ(reply.loss.error, 0);
    EXPECT_EQ(r.calls.reads(), 1);
}

TEST(ReceiveReplyLoss, AnEmptyFirstReadOnAQuietLineIsSilentOnly) {
    Reception r;
    const Reply reply = r.receive();
    EXPECT_EQ(reply.outcome, ReplyOutcome::Silent);
    EXPECT_FALSE(reply.loss.gone);
    EXPECT_EQ(r.calls.reads(), 1);
}

TEST(ReceiveReplyLoss, AFirstReadFailingWithEIOIsSilentAndGone) {
    Reception r;
    r.calls.readError = EIO;
    const Reply reply = r.receive();
    EXPECT_EQ(reply.outcome, ReplyOutcome::Silent);
    EXPECT_TRUE(reply.loss.gone);
    EXPECT_EQ(reply.loss.error, EIO);
    EXPECT_EQ(r.calls.reads(), 1);
}

TEST(ReceiveReplyLoss, AHangUpAfterTheFirstByteEndsTheWaitAtOnce) {
    Reception r;
    r.calls.input = {0x12}; // a device type reply: five bytes announced
    r.calls.hungUp = true;
    const Reply reply = r.receive();
    EXPECT_EQ(reply.outcome, ReplyOutcome::Short);
    EXPECT_EQ(reply.count, 1);
    EXPECT_EQ(reply.expected, 5);
    EXPECT_TRUE(reply.loss.gone);
    EXPECT_EQ(reply.loss.error, 0);
    // One read for the first byte, one that came back empty: not thousands.
    EXPECT_EQ(r.calls.reads(), 2);
    EXPECT_LT(reply.stopTime, 1'000'000 + 100u);
}

TEST(ReceiveReplyLoss, WithoutAHangUpAnEmptyReadStillWaitsForTheDeadline) {
    Reception r;
    r.calls.input = {0x12};
    const Reply reply = r.receive();
    EXPECT_EQ(reply.outcome, ReplyOutcome::Short);
    EXPECT_FALSE(reply.loss.gone);
    EXPECT_GT(r.calls.reads(), 1000);
    EXPECT_GE(reply.stopTime, 1'000'000 + kReplyDeadlineMicroseconds);
}

TEST(ReceiveReplyLoss, AReadFailingWithENXIOMidReplyEndsItShort) {
    Reception r;
    r.calls.input = {0x74, 0x04}; // time data: seven bytes announced
    r.calls.readError = ENXIO;
    const Reply reply = r.receive();
    EXPECT_EQ(reply.outcome, ReplyOutcome::Short);
    EXPECT_EQ(reply.count, 2);
    EXPECT_EQ(reply.expected, 7);
    EXPECT_TRUE(reply.loss.gone);
    EXPECT_EQ(reply.loss.error, ENXIO);
    EXPECT_EQ(r.calls.reads(), 3);
}

TEST(ReceiveReplyLoss, AnInterruptedReadOnALiveLineGoesOnReading) {
    Reception r;
    r.calls.input = {0x10};
    r.calls.readError = EINTR;
    // Interrupted every time: reading goes on until the deadline, as before.
    const Reply reply = r.receive();
    EXPECT_EQ(reply.outcome, ReplyOutcome::Short);
    EXPECT_FALSE(reply.loss.gone);
    EXPECT_GT(r.calls.reads(), 1000);
}

} // namespace
} // namespace deckhand::test
