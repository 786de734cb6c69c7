// SPDX-License-Identifier: MIT
// The exchange log's ring and tally without a window: a row kept as facts
// comes back as exactly the record the describer made, rows taken from a
// held ring or dropped from the front keep the statistics true, and the
// tally kept row by row agrees with counting the rows again.
#include "app/exchange_log.h"
#include "app/exchange_observer.h"
#include "support/log_exchange.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

namespace deckhand::test {
namespace {

LogExchange failing(ReplyOutcome outcome, std::vector<uint8_t> got, int expected, bool writeFailed,
                    bool lineLost) {
    LogExchange e;
    e.origin = "click";
    e.sent = sealed({0x20, 0x01});
    e.reply = std::move(got);
    e.outcome = outcome;
    e.expected = expected;
    e.writeFailed = writeFailed;
    e.lineLost = lineLost;
    e.roundTripUs = 500'000;
    return e;
}

struct DescribeCase {
    const char* name;
    // Run in order; the last exchange's record is the one compared, the
    // earlier ones leave the describer's status memory as they would.
    std::vector<LogExchange> exchanges;
    // A word the compared record's decoded text must hold, so that the case
    // is what its name says.
    const char* decodedHolds;
};

class CompactRows : public ::testing::TestWithParam<DescribeCase> {};

// Every field of the record is in its JSON line, so equal lines are equal
// records (and so equal cells in the window).
TEST_P(CompactRows, DescribeAgainExactlyAsTheDescriberDid) {
    ExchangeDescriber describer;
    ExchangeRing ring;
    std::vector<ExchangeRecord> made;
    int64_t when = 1'800'000'000'000;
    for (const LogExchange& exchange : GetParam().exchanges) {
        const ExchangeFacts facts = exchange.facts(when++);
        ring.push(facts, describer.status());
        made.push_back(describer.describe(facts));
    }
    ASSERT_EQ(ring.size(), made.size());
    for (size_t i = 0; i < made.size(); ++i) {
        const ExchangeRecord again = ring.describe(i);
        EXPECT_EQ(jsonLine(again), jsonLine(made[i])) << i;
        EXPECT_EQ(csvLineFull(again), csvLineFull(made[i])) << i;
    }
    EXPECT_NE(made.back().decoded.find(GetParam().decodedHolds), std::string::npos)
        << made.back().decoded;
    // The describer and a controller that only remembers agree on the status.
    ExchangeDescriber remembering;
    for (const LogExchange& exchange : GetParam().exchanges)
        remembering.remember(exchange.facts(0));
    EXPECT_EQ(remembering.status(), describer.status());
}

LogExchange statusReply(uint8_t request, std::vector<uint8_t> bytes) {
    std::vector<uint8_t> answer = {static_cast<uint8_t>(0x70 | (request & 0x0F)), 0x20};
    answer.insert(answer.end(), bytes.begin(), bytes.end());
    return replied({0x61, 0x20, request}, answer);
}

LogExchange timeReply(uint8_t kind) {
    return replied({0x61, 0x0C, 0x01}, {0x74, kind, 0x12, 0x34, 0x56, 0x01});
}

LogExchange otherOrigin() {
    LogExchange e = replied({0x20, 0x01}, {0x10, 0x01});
    e.origin = "script";
    return e;
}

LogExchange tooLong() {
    // More than a 9-pin message holds: kept as its record.
    std::vector<uint8_t> answer = {0x7F, 0x20};
    answer.resize(20, 0x5A);
    LogExchange e = replied({0x61, 0x20, 0x0F}, answer);
    return e;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CompactRows,
    ::testing::Values(
        DescribeCase{"Ack", {replied({0x20, 0x01}, {0x10, 0x01})}, "ack"},
        DescribeCase{"NakWithBits", {replied({0x20, 0x01}, {0x11, 0x12, 0x81})}, "nak: "},
        DescribeCase{
            "NakWithoutBits", {replied({0x20, 0x01}, {0x11, 0x12, 0x00})}, "no error bits"},
        DescribeCase{"StatusFirst", {statusReply(0x04, {0x00, 0x81, 0x00, 0x20})}, "set: "},
        DescribeCase{"StatusChangesSinceThePrevious",
                     {statusReply(0x04, {0x00, 0x81, 0x00, 0x20}), timeReply(0x04),
                      statusReply(0x04, {0x20, 0x01, 0x00, 0x00})},
                     "changed: "},
        DescribeCase{
            "StatusFromAnOffsetByte",
            {statusReply(0x04, {0x01, 0x02, 0x04, 0x08}), statusReply(0x23, {0x00, 0xFF, 0x10})},
            "status bytes 2-4"},
        DescribeCase{"DeviceType", {replied({0x00, 0x11}, {0x12, 0x11, 0x20, 0x25})}, "model "},
        DescribeCase{"TimeLtc", {timeReply(0x04)}, "LTC 01:56:34:12"},
        DescribeCase{"TimeVitc", {timeReply(0x06)}, "VITC"},
        DescribeCase{"TimeLtcCorrected", {timeReply(0x14)}, "LTC"},
        DescribeCase{"TimeVitcCorrected", {timeReply(0x16)}, "VITC"},
        DescribeCase{"Timer1", {timeReply(0x00)}, "timer 1"},
        DescribeCase{"Timer2", {timeReply(0x01)}, "timer 2"},
        DescribeCase{"Generator", {timeReply(0x08)}, "generator"},
        DescribeCase{"LtcUserBits", {timeReply(0x05)}, "LTC user bits 01563412"},
        DescribeCase{"VitcUserBits", {timeReply(0x07)}, "VITC user bits"},
        DescribeCase{"Late", {replied({0x20, 0x01}, {0x10, 0x01}, 12'000)}, "ack"},
        DescribeCase{"Short",
                     {failing(ReplyOutcome::Short, {0x10}, 3, false, false)},
                     "short reply"},
        DescribeCase{"NoReply", {failing(ReplyOutcome::Silent, {}, 0, false, false)}, ""},
        DescribeCase{"WriteFailed", {failing(ReplyOutcome::Silent, {}, 0, true, false)}, ""},
        DescribeCase{"LineLost", {failing(ReplyOutcome::Silent, {}, 0, false, true)}, ""},
        DescribeCase{"LineLostAfterAWholeReply",
                     {failing(ReplyOutcome::Complete, {0x10, 0x01, 0x11}, 3, false, true)},
                     ""},
        DescribeCase{"AnOriginOfAnotherKind", {otherOrigin()}, "ack"},
        DescribeCase{"MoreBytesThanAMessage", {tooLong()}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CompactRows, AFullRingOfTypicalRowsIsSmall) {
    // The row itself, not the heap: a deque of these at 100,000 rows.
    EXPECT_LE(sizeof(LogRow), 96U);
}

ExchangeRecord tapRecord(const char* outcome, std::vector<uint8_t> sent,
                         std::vector<uint8_t> reply) {
    ExchangeRecord record;
    record.origin = "tap";
    record.outcome = outcome;
    record.sent = std::move(sent);
    record.reply = std::move(reply);
    record.roundTripUs = 3000;
    return record;
}

// A paused pane holds rows in an untallied ring and hands them over later;
// a full ring drops from the front. Through both, every row still describes
// as it did and the tally is what counting the rows again gives.
TEST(ExchangeRingRows, TakenAndDroppedRowsKeepTheirRecordsAndTheTally) {
    ExchangeDescriber describer;
    std::vector<std::string> expected;
    int64_t when = 1'800'000'000'000;
    const auto pushFacts = [&](ExchangeRing& ring, LogExchange exchange, const char* path) {
        exchange.path = path;
        const ExchangeFacts facts = exchange.facts(when++);
        ring.push(facts, describer.status());
        expected.push_back(jsonLine(describer.describe(facts)));
    };
    const auto pushWhole = [&](ExchangeRing& ring, const ExchangeRecord& record) {
        ring.push(record);
        expected.push_back(jsonLine(record));
    };

    ExchangeRing ring;
    pushFacts(ring, replied({0x20, 0x01}, {0x10, 0x01}), "/dev/ttyS0");
    pushFacts(ring, statusReply(0x04, {0x00, 0x81, 0x00, 0x20}), "/dev/ttyS0");
    ExchangeRing held(false);
    pushFacts(held, statusReply(0x04, {0x20, 0x01, 0x00, 0x00}), "tcp://deck:4001");
    pushFacts(held, failing(ReplyOutcome::Silent, {}, 0, false, false), "/dev/ttyS0");
    pushFacts(held, replied({0x20, 0x01}, {0x11, 0x12, 0x81}, 12'000), "/dev/ttyUSB1");
    pushWhole(held, tapRecord("ack", sealed({0x20, 0x01}), sealed({0x10, 0x01})));
    pushWhole(held, tapRecord("no reply", sealed({0x61, 0x0C, 0x01}), {}));
    pushWhole(held, tapRecord("line error", {}, {}));
    EXPECT_EQ(held.statistics(), ExchangeStatistics{});

    for (size_t i = 0; i < held.size(); ++i)
        ring.take(std::move(held.row(i)), held);
    held.clear();
    ASSERT_EQ(ring.size(), expected.size());
    for (const size_t drop : {size_t{0}, size_t{1}, size_t{2}}) {
        ring.dropFront(drop);
        expected.erase(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(drop));
        ASSERT_EQ(ring.size(), expected.size());
        std::deque<ExchangeRecord> described;
        for (size_t i = 0; i < ring.size(); ++i) {
            described.push_back(ring.describe(i));
            EXPECT_EQ(jsonLine(described.back()), expected[i]) << "row " << i << " after " << drop;
        }
        const ExchangeStatistics s = ring.statistics();
        EXPECT_EQ(s, exchangeStatistics(described)) << "after dropping " << drop;
        EXPECT_EQ(s.tapRows, 3);
        EXPECT_EQ(s.unpaired, 1);
        EXPECT_EQ(s.lineErrors, 1);
    }
    ring.clear();
    EXPECT_TRUE(ring.empty());
    EXPECT_EQ(ring.statistics(), ExchangeStatistics{});
}

struct TallyCase {
    const char* name;
    std::vector<std::pair<const char*, uint64_t>> rows; // outcome, round trip in µs
    size_t dropped;                                     // the oldest rows taken off again
};

class StatisticsKeptRowByRow : public ::testing::TestWithParam<TallyCase> {};

TEST_P(StatisticsKeptRowByRow, AgreeWithCountingTheRowsAgain) {
    StatisticsTally tally;
    std::deque<ExchangeRecord> kept;
    for (const auto& [outcome, us] : GetParam().rows) {
        ExchangeRecord record;
        record.outcome = outcome;
        record.roundTripUs = us;
        record.overBudget = us > kReplyBudgetUs;
        tally.add(outcomeNamed(record.outcome), record.overBudget, record.roundTripUs);
        kept.push_back(record);
    }
    for (size_t i = 0; i < GetParam().dropped; ++i) {
        tally.remove(outcomeNamed(kept.front().outcome), kept.front().overBudget,
                     kept.front().roundTripUs);
        kept.pop_front();
    }
    EXPECT_EQ(tally.statistics(), exchangeStatistics(kept));
    // The same figures straight from the rows, without the tally.
    std::vector<uint64_t> trips;
    for (const ExchangeRecord& record : kept)
        if (record.outcome == "ack" || record.outcome == "nak" || record.outcome == "reply")
            trips.push_back(record.roundTripUs);
    std::sort(trips.begin(), trips.end());
    const ExchangeStatistics s = tally.statistics();
    ASSERT_EQ(s.medianUs.has_value(), !trips.empty());
    if (trips.empty()) return;
    EXPECT_EQ(*s.minUs, trips.front());
    EXPECT_EQ(*s.maxUs, trips.back());
    EXPECT_EQ(*s.medianUs, trips[(trips.size() - 1) / 2]);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StatisticsKeptRowByRow,
    ::testing::Values(TallyCase{"Nothing", {}, 0},
                      TallyCase{"OnlyFailures", {{"no reply", 500'000}, {"write failed", 0}}, 0},
                      TallyCase{"SmallTrips", {{"ack", 2000}, {"reply", 3000}, {"nak", 1000}}, 0},
                      TallyCase{
                          "MedianAmongLongTrips",
                          {{"reply", 70'000}, {"reply", 90'000}, {"reply", 80'000}, {"ack", 100}},
                          0},
                      TallyCase{"MixedAfterDrops",
                                {{"reply", 65'535},
                                 {"reply", 65'536},
                                 {"ack", 0},
                                 {"no reply", 500'000},
                                 {"reply", 200'000},
                                 {"nak", 12'000},
                                 {"reply", 12'000},
                                 {"short reply", 3'000}},
                                3},
                      TallyCase{"AllDropped", {{"reply", 70'000}, {"ack", 10}}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace deckhand::test
