// SPDX-License-Identifier: MIT
// The line monitor from stamped byte streams: framing, direction, pairing and each flag.
#include "app/line_monitor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace deckhand::test {
namespace {

using ByteVector = std::vector<uint8_t>;

// One read as the tap delivers it, stamped in microseconds. It need not match a message: a case
// may split one over several reads or put two into one.
struct Read {
    TapSide side;
    ByteVector bytes;
    uint64_t us;
};

// One event in a line: kind, command > reply, first-byte latency, flags.
std::string summary(const MonitorEvent& e) {
    std::string text = eventKindWord(e.kind);
    switch (e.kind) {
    case MonitorEvent::Kind::Exchange:
        // The latency can be negative, when the reply was read first, and then prints as @-200.
        text += " " + spacedHex(e.command.bytes) + " > " + spacedHex(e.reply.bytes) + " @" +
                std::to_string(e.latencyUs);
        break;
    case MonitorEvent::Kind::Command: text += " " + spacedHex(e.command.bytes); break;
    case MonitorEvent::Kind::Reply: text += " " + spacedHex(e.reply.bytes); break;
    // These kinds have no command or reply, just raw bytes. With none, as when a port goes, two
    // spaces are left before the bracket.
    default: text += " " + spacedHex(e.bytes); break;
    }
    // The brackets are written even without flags, so that "[]" in a table states that none was
    // raised.
    text += " [";
    bool first = true;
    for (const std::string& name : monitorFlagNames(e.flags)) {
        text += (first ? "" : ",") + name;
        first = false;
    }
    return text + "]";
}

// The events must match in full and in order, so a case also proves that nothing else was
// reported.
struct StreamCase {
    const char* name;
    bool merged;
    std::vector<Read> reads;
    uint64_t finishUs; // tick here, then report what is still waiting
    std::vector<std::string> events;
};

class MonitorStream : public ::testing::TestWithParam<StreamCase> {};

// C and D name the port a read came from. M is for the merged cases, where one stream carries both
// directions and the monitor has to tell them apart by the bytes.
constexpr TapSide C = TapSide::Controller;
constexpr TapSide D = TapSide::Device;
constexpr TapSide M = TapSide::Merged;

TEST_P(MonitorStream, FramesPairsAndFlags) {
    const StreamCase& c = GetParam();
    std::vector<std::string> seen;
    LineMonitor::Options options;
    options.merged = c.merged;
    // The callback writes to seen, so seen is declared first and outlives the monitor.
    LineMonitor monitor(options, [&](const MonitorEvent& e) { seen.push_back(summary(e)); });
    for (const Read& read : c.reads)
        monitor.feed(read.side, read.bytes, read.us);
    // tick() comes first so that waits which have run out by finishUs are flagged as such before
    // finish() reports what is left. In NoReplyWithinHalfASecond the command waits from 1000 to
    // 600000, 599 ms, and gets no_reply; a finishUs equal to the last read's time adds no wait.
    monitor.tick(c.finishUs);
    monitor.finish(c.finishUs);
    EXPECT_EQ(seen, c.events);
}

// Latency runs from the read that ended the command to the first one of the reply: in
// DataFfDoubledAcrossTwoReads 2000 - 1100 = 900. A reply after 9500 us is over budget, and one
// after 12000 has missed the 10 ms as well. A checksum is the low byte of the sum before it: 44 +
// 05 + ff gives 148, so 48. Under PARMRK ff ff is one data ff, ff 00 01 a damaged 01 and ff 00 00
// a break. A repeat 3 ms after a NAK counts as resent, one after 28 ms does not.
INSTANTIATE_TEST_SUITE_P(
    Streams, MonitorStream,
    ::testing::Values(
        StreamCase{"ReplySplitAcrossReads",
                   false,
                   {{C, {0x61, 0x0C, 0x01, 0x6E}, 1000},
                    {D, {0x74, 0x04}, 2000},
                    {D, {0x00, 0x00, 0x00, 0x00, 0x78}, 3000}},
                   3000,
                   {"exchange 61 0c 01 6e > 74 04 00 00 00 00 78 @1000 []"}},
        StreamCase{"TwoMessagesInOneRead",
                   true,
                   {{M, {0x20, 0x01, 0x21, 0x10, 0x01, 0x11}, 5000}},
                   5000,
                   {"exchange 20 01 21 > 10 01 11 @0 []"}},
        StreamCase{"DataFfDoubledUnderParmrk",
                   false,
                   {{C, {0x44, 0x05, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x48}, 1000},
                    {D, {0x10, 0x01, 0x11}, 2000}},
                   2000,
                   {"exchange 44 05 ff 00 00 00 48 > 10 01 11 @1000 []"}},
        StreamCase{"DataFfDoubledAcrossTwoReads",
                   false,
                   {{C, {0x44, 0x05, 0xFF}, 1000},
                    {C, {0xFF, 0x00, 0x00, 0x00, 0x48}, 1100},
                    {D, {0x10, 0x01, 0x11}, 2000}},
                   2000,
                   {"exchange 44 05 ff 00 00 00 48 > 10 01 11 @900 []"}},
        StreamCase{
            "ParityMark",
            false,
            {{C, {0x20, 0x01, 0x21}, 1000}, {D, {0x10, 0xFF, 0x00, 0x01, 0x11}, 2000}},
            2000,
            {"line error 01 [line_error]", "exchange 20 01 21 > 10 01 11 @1000 [line_error]"}},
        StreamCase{"BreakMark",
                   false,
                   {{D, {0xFF, 0x00, 0x00}, 1000}},
                   1000,
                   {"line error 00 [line_error,break]"}},
        StreamCase{"StrayByteBetweenMessages",
                   true,
                   {{M, {0x20, 0x01, 0x21, 0x10, 0x01, 0x11, 0xF0, 0x20, 0x00, 0x20}, 1000},
                    {M, {0x10, 0x01, 0x11}, 2000}},
                   2000,
                   {"exchange 20 01 21 > 10 01 11 @0 []", "stray f0 [stray]",
                    "exchange 20 00 20 > 10 01 11 @1000 []"}},
        StreamCase{"DirectionByPort",
                   false,
                   {{D, {0x20, 0x10, 0x01, 0x11}, 1000},
                    {C, {0x20, 0x01, 0x21}, 5000},
                    {D, {0x10, 0x01, 0x11}, 6000}},
                   6000,
                   {"stray 20 [stray]", "reply 10 01 11 [reply_without_command]",
                    "exchange 20 01 21 > 10 01 11 @1000 []"}},
        StreamCase{"GapWithinMessage",
                   false,
                   {{C, {0x20}, 1000}, {C, {0x01, 0x21}, 16000}, {D, {0x10, 0x01, 0x11}, 17000}},
                   17000,
                   {"exchange 20 01 21 > 10 01 11 @1000 [gap]"}},
        StreamCase{"ReplyOverBudget",
                   false,
                   {{C, {0x20, 0x01, 0x21}, 1000}, {D, {0x10, 0x01, 0x11}, 10500}},
                   10500,
                   {"exchange 20 01 21 > 10 01 11 @9500 [over_budget]"}},
        StreamCase{"ReplyAfterTenMs",
                   false,
                   {{C, {0x20, 0x01, 0x21}, 1000}, {D, {0x10, 0x01, 0x11}, 13000}},
                   13000,
                   {"exchange 20 01 21 > 10 01 11 @12000 [over_budget,no_reply_10ms]"}},
        StreamCase{"ResentSoonAfterNak",
                   false,
                   {{C, {0x20, 0x01, 0x21}, 1000},
                    {D, {0x11, 0x12, 0x04, 0x27}, 2000},
                    {C, {0x20, 0x01, 0x21}, 5000},
                    {D, {0x10, 0x01, 0x11}, 6000}},
                   6000,
                   {"exchange 20 01 21 > 11 12 04 27 @1000 []",
                    "exchange 20 01 21 > 10 01 11 @1000 [nak_resent]"}},
        StreamCase{
            "ResentWellAfterNak",
            false,
            {{C, {0x20, 0x01, 0x21}, 1000},
             {D, {0x11, 0x12, 0x04, 0x27}, 2000},
             {C, {0x20, 0x01, 0x21}, 30000},
             {D, {0x10, 0x01, 0x11}, 31000}},
            31000,
            {"exchange 20 01 21 > 11 12 04 27 @1000 []", "exchange 20 01 21 > 10 01 11 @1000 []"}},
        StreamCase{"NoReplyWithinHalfASecond",
                   false,
                   {{C, {0x20, 0x01, 0x21}, 1000}},
                   600000,
                   {"command 20 01 21 [no_reply_10ms,no_reply]"}},
        StreamCase{"NoReplyWithinTenMsControllerMovedOn",
                   false,
                   {{C, {0x20, 0x01, 0x21}, 1000},
                    {C, {0x20, 0x00, 0x20}, 21000},
                    {D, {0x10, 0x01, 0x11}, 22000}},
                   22000,
                   {"command 20 01 21 [no_reply_10ms]", "exchange 20 00 20 > 10 01 11 @1000 []"}},
        StreamCase{"ReplyWithNoCommand",
                   false,
                   {{D, {0x10, 0x01, 0x11}, 1000}},
                   50000,
                   {"reply 10 01 11 [reply_without_command]"}},
        StreamCase{"BadChecksumCommand",
                   false,
                   {{C, {0x20, 0x01, 0x22}, 1000}, {D, {0x11, 0x12, 0x04, 0x27}, 2000}},
                   2000,
                   {"exchange 20 01 22 > 11 12 04 27 @1000 [bad_checksum]"}},
        StreamCase{"BadChecksumReply",
                   true,
                   {{M, {0x20, 0x01, 0x21, 0x10, 0x01, 0xEE}, 1000}},
                   1000,
                   {"exchange 20 01 21 > 10 01 ee @0 [bad_checksum]"}},
        StreamCase{"ReplyReadBeforeItsCommandOnTwoPorts",
                   false,
                   {{D, {0x10, 0x01, 0x11}, 4800}, {C, {0x20, 0x01, 0x21}, 5000}},
                   5000,
                   {"exchange 20 01 21 > 10 01 11 @-200 []"}},
        StreamCase{"ShortReplyGivenUp",
                   false,
                   {{C, {0x61, 0x0C, 0x01, 0x6E}, 1000}, {D, {0x74, 0x04, 0x00}, 2000}},
                   600000,
                   {"exchange 61 0c 01 6e > 74 04 00 @1000 [short]"}},
        StreamCase{"GarbageBeforeReplyMerged",
                   true,
                   {{M, {0x20, 0x01, 0x21}, 1000}, {M, {0xF0, 0x0F, 0xA5, 0x10, 0x01, 0x11}, 2000}},
                   2000,
                   {"stray f0 0f a5 [stray]", "exchange 20 01 21 > 10 01 11 @1000 []"}}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

TEST(LineMonitorRecord, DescribesPairsAsTheExchangeLogDoes) {
    std::vector<MonitorEvent> events;
    LineMonitor::Options options;
    options.source = "/dev/ttyUSB0+/dev/ttyUSB1";
    // Wall clock at monitor time zero. The first command at 10,000 us is 10 ms later, hence the
    // final 010 expected below.
    options.wallClockAtZeroMs = 1'700'000'000'000;
    LineMonitor monitor(options, [&](const MonitorEvent& e) { events.push_back(e); });
    monitor.feed(C, ByteVector{0x61, 0x0C, 0x01, 0x6E}, 10'000);
    monitor.feed(D, ByteVector{0x74, 0x04, 0x02, 0x01, 0x00, 0x00, 0x7B}, 11'500);
    monitor.feed(C, ByteVector{0x61, 0x20, 0x11, 0x92}, 20'000); // status byte 1
    monitor.feed(D, ByteVector{0x71, 0x20, 0x01, 0x92}, 21'000);
    // The sum is 21, not 22, so the answer is a NAK whose data byte 04 is read as a checksum
    // error.
    monitor.feed(C, ByteVector{0x20, 0x01, 0x22}, 30'000);
    monitor.feed(D, ByteVector{0x11, 0x12, 0x04, 0x27}, 31'000);
    // Six reads make three pairs; asserted because they are indexed below.
    ASSERT_EQ(events.size(), 3U);

    const ExchangeRecord& time = events[0].record;
    EXPECT_EQ(time.origin, "tap");
    EXPECT_EQ(time.source, "/dev/ttyUSB0+/dev/ttyUSB1");
    EXPECT_EQ(time.wallClockMs, 1'700'000'000'010);
    EXPECT_EQ(time.outcome, "reply");
    // The data bytes run from frames up to hours, so 02 01 00 00 reads as 00:00:01:02.
    EXPECT_EQ(time.timecode, "00:00:01:02");
    EXPECT_EQ(time.timeSource, "LTC");
    EXPECT_EQ(time.decoded, "LTC 00:00:01:02");
    // From command to reply: 11,500 - 10,000.
    EXPECT_EQ(time.roundTripUs, 1500U);

    const ExchangeRecord& status = events[1].record;
    // Data byte 01 sets one bit, PLAY. No status came before it, so a first reading counts as a
    // change.
    EXPECT_EQ(status.statusChanged, std::vector<std::string>{"+PLAY"});

    const ExchangeRecord& nak = events[2].record;
    EXPECT_EQ(nak.outcome, "nak");
    EXPECT_EQ(nak.nakBits, std::vector<std::string>{"checksum error"});
}

TEST(LineMonitorBound, HoldsAtMostAFewUnansweredCommands) {
    size_t emitted = 0;
    LineMonitor monitor({}, [&](const MonitorEvent&) { ++emitted; });
    // With a microsecond between them the last command comes 9,999 us after the first, just under
    // 10 ms, so it is the limit on waiting commands and not a time-out that pushes the older ones
    // out.
    constexpr size_t kCommands = 10'000;
    for (size_t i = 0; i < kCommands; ++i)
        monitor.feed(C, ByteVector{0x20, 0x01, 0x21}, 1000 + i); // a microsecond apart
    // Once kMaxWaiting are held, each new command makes room by having one reported, so just that
    // many are still unreported here.
    EXPECT_EQ(emitted, kCommands - LineMonitor::kMaxWaiting);
    monitor.finish(1'000'000);
    // finish() reports the ones still held, so none is dropped.
    EXPECT_EQ(emitted, kCommands);
}

TEST(LineMonitorBound, ReportsALongStrayRunInPieces) {
    std::vector<size_t> runs;
    LineMonitor monitor({}, [&](const MonitorEvent& e) { runs.push_back(e.bytes.size()); });
    // No message starts with f5 here, so the whole read is one stray run. It is reported in pieces
    // of 64, 3 * 64 = 192, and finish() brings the last 8; without a limit a noisy line would pile
    // up bytes.
    const ByteVector noise(200, 0xF5);
    monitor.feed(C, noise, 1000);
    monitor.finish(2000);
    EXPECT_EQ(runs, (std::vector<size_t>{64, 64, 64, 8}));
}

TEST(LineMonitorPort, GoneReportsTheHalfMessageAndIgnoresMore) {
    std::vector<std::string> seen;
    LineMonitor monitor({}, [&](const MonitorEvent& e) { seen.push_back(summary(e)); });
    monitor.feed(C, ByteVector{0x20, 0x01}, 1000);
    // The loss is reported first, and the two bytes still waiting for their third follow as a
    // short command.
    monitor.portGone(C, 2000, "Input/output error");
    // This byte would complete 20 01 21, so the short event below proves that it was not taken.
    monitor.feed(C, ByteVector{0x21}, 3000);
    monitor.finish(3000);
    EXPECT_EQ(seen, (std::vector<std::string>{"port gone  [port_gone]", "command 20 01 [short]"}));
}

} // namespace
} // namespace deckhand::test
