// SPDX-License-Identifier: MIT
// receiveReply on its own: reads scripted through the seam, a clock that
// moves per reading, and the framing and deadline rules checked per read.
#include "serial/exchange.h"
#include "support/fake_syscalls.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <deque>
#include <ostream>
#include <vector>

namespace deckhand::test {
namespace {

// Reads answered from a script: each entry is the chunk one read returns
// (at most what is asked), or a negative count for -1 with that errno.
class ScriptedReads : public RecordingSyscalls {
public:
    struct Chunk {
        std::vector<uint8_t> bytes;
        int error = 0; // non-zero: the read fails with it
    };
    std::deque<Chunk> script;
    std::vector<size_t> asked; // the count each read asked for

    ssize_t read(int, void* buffer, size_t count) override {
        asked.push_back(count);
        if (script.empty()) return 0;
        Chunk& chunk = script.front();
        if (chunk.error != 0) {
            errno = chunk.error;
            script.pop_front();
            return -1;
        }
        const size_t n = std::min(count, chunk.bytes.size());
        std::copy_n(chunk.bytes.begin(), n, static_cast<uint8_t*>(buffer));
        chunk.bytes.erase(chunk.bytes.begin(), chunk.bytes.begin() + static_cast<long>(n));
        if (chunk.bytes.empty()) script.pop_front();
        return static_cast<ssize_t>(n);
    }
};

struct ReplyCase {
    const char* name;
    std::vector<ScriptedReads::Chunk> reads;
    uint64_t step; // microseconds each clock reading moves on
    ReplyOutcome outcome;
    int32_t count;
    int32_t expected;
};

void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.name;
}

class ReceiveReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReceiveReply, FramesByTheFirstByteWithinTheDeadline) {
    const ReplyCase& c = GetParam();
    ScriptedReads calls;
    calls.script.assign(c.reads.begin(), c.reads.end());
    FakeClock clock;
    clock.step = c.step;
    std::array<uint8_t, 256> buffer{};

    const Reply reply = receiveReply(calls, clock, 3, buffer);
    EXPECT_EQ(reply.outcome, c.outcome);
    EXPECT_EQ(reply.count, c.count);
    EXPECT_EQ(reply.expected, c.expected);
    EXPECT_EQ(reply.stopTime, clock.now - c.step);

    // The first read asks for one byte; every later one only for what is
    // still missing, never past the announced length.
    ASSERT_FALSE(calls.asked.empty());
    EXPECT_EQ(calls.asked[0], 1u);
    for (size_t i = 1; i < calls.asked.size(); ++i) {
        EXPECT_GE(calls.asked[i], 1u) << "read " << i;
        EXPECT_LE(calls.asked[i], static_cast<size_t>(c.expected - 1)) << "read " << i;
    }
    // One clock reading comes before each read after the first, so with the
    // clock moving `step` per reading no read starts past the deadline.
    EXPECT_LE(calls.asked.size(), kReplyDeadlineMicroseconds / c.step + 2);
}

using Chunk = ScriptedReads::Chunk;

INSTANTIATE_TEST_SUITE_P(
    Scripts, ReceiveReply,
    ::testing::Values(
        ReplyCase{"AckInOneRead", {{{0x10, 0x01, 0x11}}}, 10, ReplyOutcome::Complete, 3, 3},
        ReplyCase{"ByteByByte",
                  {{{0x12}}, {{0x11}}, {{0x20}}, {{0x01}}, {{0x44}}},
                  10,
                  ReplyOutcome::Complete,
                  5,
                  5},
        ReplyCase{
            "GapsOfNothing", {{{0x10}}, {{}}, {{0x01, 0x11}}}, 10, ReplyOutcome::Complete, 3, 3},
        ReplyCase{"InterruptedThenComplete",
                  {{{0x10}}, {{}, EINTR}, {{0x01, 0x11}}},
                  10,
                  ReplyOutcome::Complete,
                  3,
                  3},
        ReplyCase{"MoreThanAnnouncedIsLeftOnTheLine",
                  {{{0x10, 0x01, 0x11, 0x99, 0x98}}},
                  10,
                  ReplyOutcome::Complete,
                  3,
                  3},
        ReplyCase{"Silent", {}, 10, ReplyOutcome::Silent, 0, 0},
        ReplyCase{"FirstReadFails", {{{}, EIO}}, 10, ReplyOutcome::Silent, 0, 0},
        ReplyCase{"ShortAtTheDeadline", {{{0x74, 0x04, 0x01}}}, 100000, ReplyOutcome::Short, 3, 7},
        ReplyCase{
            "HungUpAfterTheFirstByte", {{{0x12}}, {{}, EIO}}, 100000, ReplyOutcome::Short, 1, 5},
        ReplyCase{"LongestMessage",
                  {{{0x7F, 0x20, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0x00}}},
                  10,
                  ReplyOutcome::Complete,
                  18,
                  18}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SendMessage, FlushesPendingInputThenWritesTheMessageInOneCall) {
    RecordingSyscalls calls;
    const std::vector<uint8_t> play = {0x20, 0x01, 0x21};
    EXPECT_EQ(sendMessage(calls, 4, play), 3);
    EXPECT_EQ(calls.calls, (std::vector<std::string>{"tcflush", "write"}));
    ASSERT_EQ(calls.writes.size(), 1u);
    EXPECT_EQ(calls.writes[0], play);
}

} // namespace
} // namespace deckhand::test
