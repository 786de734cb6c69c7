// SPDX-License-Identifier: MIT
// The exchange log's compact rows and batches: a row kept as facts comes back
// as exactly the record the describer made, rows reach the table a batch at a
// time and in order, and the ring, follow, Pause, Clear, search, hiding and a
// hidden pane all see the rows still waiting.
#include "app/exchange_observer.h"
#include "panel/exchange_log_model.h"
#include "panel/exchange_log_pane.h"
#include "qt_test_app.h"

#include <QCheckBox>
#include <QDateTime>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <numeric>
#include <string>
#include <vector>

#include <time.h>

namespace deckhand::test {
namespace {

// A message with its checksum added.
std::vector<uint8_t> sealed(std::vector<uint8_t> bytes) {
    bytes.push_back(static_cast<uint8_t>(std::accumulate(bytes.begin(), bytes.end(), 0U)));
    return bytes;
}

// One exchange's facts, with the bytes they point at kept alive.
struct Exchange {
    const char* origin = "poll";
    std::vector<uint8_t> sent;
    std::vector<uint8_t> reply;
    ReplyOutcome outcome = ReplyOutcome::Complete;
    int expected = 0;
    bool writeFailed = false;
    bool lineLost = false;
    uint64_t roundTripUs = 2000;
    std::string path = "/dev/ttyUSB0";

    ExchangeFacts facts(int64_t when) const {
        ExchangeFacts f;
        f.wallClockMs = when;
        f.origin = origin;
        f.path = path;
        f.sent = Bytes(sent.data(), sent.size());
        f.reply = Bytes(reply.data(), reply.size());
        f.outcome = outcome;
        f.expected = expected != 0 ? expected : static_cast<int>(reply.size());
        f.writeFailed = writeFailed;
        f.lineLost = lineLost;
        f.roundTripUs = roundTripUs;
        return f;
    }
};

Exchange reply(std::vector<uint8_t> sent, std::vector<uint8_t> answer, uint64_t us = 2000) {
    Exchange e;
    e.sent = sealed(std::move(sent));
    e.reply = sealed(std::move(answer));
    e.roundTripUs = us;
    return e;
}

Exchange failing(ReplyOutcome outcome, std::vector<uint8_t> got, int expected, bool writeFailed,
                 bool lineLost) {
    Exchange e;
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
    std::vector<Exchange> exchanges;
    // A word the compared record's decoded text must hold, so that the case
    // is what its name says.
    const char* decodedHolds;
};

class CompactRows : public ::testing::TestWithParam<DescribeCase> {};

TEST_P(CompactRows, DescribeAgainExactlyAsTheDescriberDid) {
    ExchangeDescriber describer;
    ExchangeRing ring;
    std::vector<ExchangeRecord> made;
    int64_t when = 1'800'000'000'000;
    for (const Exchange& exchange : GetParam().exchanges) {
        const ExchangeFacts facts = exchange.facts(when++);
        ring.push(facts, describer.status());
        made.push_back(describer.describe(facts));
    }
    ASSERT_EQ(ring.size(), made.size());
    for (size_t i = 0; i < made.size(); ++i) {
        const ExchangeRecord again = ring.describe(i);
        EXPECT_EQ(jsonLine(again), jsonLine(made[i])) << i;
        EXPECT_EQ(csvLineFull(again), csvLineFull(made[i])) << i;
        for (int column = 0; column < ExchangeLogModel::ColumnCount; ++column)
            EXPECT_EQ(ExchangeLogModel::cellText(again, column),
                      ExchangeLogModel::cellText(made[i], column));
    }
    EXPECT_NE(made.back().decoded.find(GetParam().decodedHolds), std::string::npos)
        << made.back().decoded;
    // The describer and a controller that only remembers agree on the status.
    ExchangeDescriber remembering;
    for (const Exchange& exchange : GetParam().exchanges)
        remembering.remember(exchange.facts(0));
    EXPECT_EQ(remembering.status(), describer.status());
}

Exchange statusReply(uint8_t request, std::vector<uint8_t> bytes) {
    std::vector<uint8_t> answer = {static_cast<uint8_t>(0x70 | (request & 0x0F)), 0x20};
    answer.insert(answer.end(), bytes.begin(), bytes.end());
    return reply({0x61, 0x20, request}, answer);
}

Exchange timeReply(uint8_t kind) {
    return reply({0x61, 0x0C, 0x01}, {0x74, kind, 0x12, 0x34, 0x56, 0x01});
}

Exchange otherOrigin() {
    Exchange e = reply({0x20, 0x01}, {0x10, 0x01});
    e.origin = "script";
    return e;
}

Exchange tooLong() {
    // More than a 9-pin message holds: kept as its record.
    std::vector<uint8_t> answer = {0x7F, 0x20};
    answer.resize(20, 0x5A);
    Exchange e = reply({0x61, 0x20, 0x0F}, answer);
    return e;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CompactRows,
    ::testing::Values(
        DescribeCase{"Ack", {reply({0x20, 0x01}, {0x10, 0x01})}, "ack"},
        DescribeCase{"NakWithBits", {reply({0x20, 0x01}, {0x11, 0x12, 0x81})}, "nak: "},
        DescribeCase{"NakWithoutBits", {reply({0x20, 0x01}, {0x11, 0x12, 0x00})}, "no error bits"},
        DescribeCase{"StatusFirst", {statusReply(0x04, {0x00, 0x81, 0x00, 0x20})}, "set: "},
        DescribeCase{"StatusChangesSinceThePrevious",
                     {statusReply(0x04, {0x00, 0x81, 0x00, 0x20}), timeReply(0x04),
                      statusReply(0x04, {0x20, 0x01, 0x00, 0x00})},
                     "changed: "},
        DescribeCase{
            "StatusFromAnOffsetByte",
            {statusReply(0x04, {0x01, 0x02, 0x04, 0x08}), statusReply(0x23, {0x00, 0xFF, 0x10})},
            "status bytes 2-4"},
        DescribeCase{"DeviceType", {reply({0x00, 0x11}, {0x12, 0x11, 0x20, 0x25})}, "model "},
        DescribeCase{"TimeLtc", {timeReply(0x04)}, "LTC 01:56:34:12"},
        DescribeCase{"TimeVitc", {timeReply(0x06)}, "VITC"},
        DescribeCase{"TimeLtcCorrected", {timeReply(0x14)}, "LTC"},
        DescribeCase{"TimeVitcCorrected", {timeReply(0x16)}, "VITC"},
        DescribeCase{"Timer1", {timeReply(0x00)}, "timer 1"},
        DescribeCase{"Timer2", {timeReply(0x01)}, "timer 2"},
        DescribeCase{"Generator", {timeReply(0x08)}, "generator"},
        DescribeCase{"LtcUserBits", {timeReply(0x05)}, "LTC user bits 01563412"},
        DescribeCase{"VitcUserBits", {timeReply(0x07)}, "VITC user bits"},
        DescribeCase{"Late", {reply({0x20, 0x01}, {0x10, 0x01}, 12'000)}, "ack"},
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

// The time column keeps the text of the last second it wrote; each row must
// still read as its own time converts, whichever order rows are asked in, in
// the machine's zone and across a change of the clocks.
TEST(CompactRows, TheTimeColumnIsEachRowsOwnLocalTime) {
    const auto expectLocalTimes = [](std::initializer_list<int64_t> times, const char* zone) {
        for (const int64_t ms : times) {
            ExchangeRecord record;
            record.wallClockMs = ms;
            EXPECT_EQ(ExchangeLogModel::cellText(record, ExchangeLogModel::Time),
                      QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("HH:mm:ss.zzz")))
                << ms << " in " << zone;
        }
    };
    const int64_t base = 1'800'000'000'000; // 2027-01-15
    expectLocalTimes({base, base + 1, base + 999, base + 1000, base + 999, base + 61'234, base - 1,
                      base + 3'600'000, 0, -1, -1000, -1001, base},
                     "the machine's zone");

    // Clocks that went forward at 01:00 UTC on 2024-03-31 (a POSIX rule, so
    // no zone files are needed). A new zone shows from the next second that
    // is written, as these are.
    const QByteArray machineZone = qgetenv("TZ");
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    tzset();
    const int64_t change = 1'711'846'800'000;
    expectLocalTimes({change - 3'600'001, change - 1, change, change + 1, change - 1000,
                      change + 999, change - 1},
                     "CET/CEST");
    if (hadZone)
        qputenv("TZ", machineZone);
    else
        qunsetenv("TZ");
    tzset();
}

TEST(CompactRows, AFullRingOfTypicalRowsIsSmall) {
    // The row itself, not the heap: a deque of these at 100,000 rows.
    EXPECT_LE(sizeof(LogRow), 96U);
}

struct TallyCase {
    const char* name;
    std::vector<std::pair<const char*, uint64_t>> rows; // outcome, round trip in µs
    size_t dropped;                                     // the oldest rows taken off again
};

class StatisticsKeptRowByRow : public ::testing::TestWithParam<TallyCase> {};

TEST_P(StatisticsKeptRowByRow, AgreeWithCountingTheRowsAgain) {
    qtApp();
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
    EXPECT_EQ(statisticsText(tally.statistics()), statisticsText(exchangeStatistics(kept)));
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

// The pane fed poll steps as the controller hands them over.
struct PaneRig {
    explicit PaneRig(int capacity = 1000, bool shown = true) : pane(capacity) {
        pane.resize(700, 240);
        if (shown) {
            pane.show();
            QCoreApplication::processEvents();
        }
    }
    // A row whose round trip numbers it: 1 ms and n hundredths.
    void poll(int n) { step(n, "poll"); }
    void click(int n) { step(n, "click"); }
    void step(int n, const char* origin) {
        Exchange e = reply({0x20, 0x01}, {0x10, 0x01}, 1000 + 10 * static_cast<uint64_t>(n));
        e.origin = origin;
        pane.exchangedFacts(e.facts(1'800'000'000'000 + n), StatusMemory{});
    }
    int shownRows() const { return pane.table()->model()->rowCount(); }
    // The number in a shown row's round trip.
    int numberAt(int row) const {
        const QString text = pane.table()
                                 ->model()
                                 ->index(row, ExchangeLogModel::RoundTrip)
                                 .data()
                                 .toString()
                                 .section(QLatin1Char(' '), 0, 0);
        return static_cast<int>(std::lround(text.toDouble() * 100.0)) - 100;
    }

    QApplication& app = qtApp(); // before the pane
    ExchangeLogPane pane;
};

TEST(LogBatches, PollRowsWaitForOneInsertionThenAllShowInOrder) {
    PaneRig rig;
    QSignalSpy inserted(&rig.pane.model(), &QAbstractItemModel::rowsInserted);
    for (int n = 0; n < 40; ++n)
        rig.poll(n);
    EXPECT_EQ(rig.pane.model().size(), 40);
    EXPECT_EQ(rig.pane.model().records().size(), 40U);
    EXPECT_EQ(rig.shownRows(), 0);
    ASSERT_TRUE(runEventsUntil([&] { return rig.shownRows() == 40; }));
    EXPECT_EQ(inserted.count(), 1);
    for (int row = 0; row < 40; ++row)
        EXPECT_EQ(rig.numberAt(row), row);
}

TEST(LogBatches, AClickShowsItselfAndEveryRowBeforeIt) {
    PaneRig rig;
    for (int n = 0; n < 5; ++n)
        rig.poll(n);
    rig.click(5);
    EXPECT_EQ(rig.shownRows(), 6);
    EXPECT_EQ(rig.numberAt(5), 5);
}

struct DropCase {
    const char* name;
    int batch; // poll rows between flushes
    bool shown;
};

class LogRingAcrossBatches : public ::testing::TestWithParam<DropCase> {};

TEST_P(LogRingAcrossBatches, DropsTheOldestAndShowsTheRestInOrder) {
    PaneRig rig(200, GetParam().shown);
    QSignalSpy inserted(&rig.pane.model(), &QAbstractItemModel::rowsInserted);
    for (int n = 0; n < 450; ++n) {
        rig.poll(n);
        if ((n + 1) % GetParam().batch == 0) rig.pane.flushRows();
    }
    if (!GetParam().shown) {
        // A hidden pane makes no view work until it is shown.
        EXPECT_EQ(inserted.count(), 0);
        rig.pane.show();
    }
    rig.pane.flushRows();
    const int kept = rig.pane.model().size();
    EXPECT_LE(kept, 200);
    EXPECT_GE(kept, 198);
    ASSERT_EQ(rig.shownRows(), kept);
    for (int row = 0; row < kept; ++row)
        ASSERT_EQ(rig.numberAt(row), 450 - kept + row) << row;
    // The statistics kept row by row agree with counting the rows again.
    EXPECT_EQ(statisticsText(rig.pane.model().statistics()),
              statisticsText(exchangeStatistics(rig.pane.model().records())));
}

INSTANTIATE_TEST_SUITE_P(Table, LogRingAcrossBatches,
                         ::testing::Values(DropCase{"EveryRow", 1, true},
                                           DropCase{"SmallBatches", 7, true},
                                           DropCase{"LargerThanTheDrop", 113, true},
                                           DropCase{"AllWhileHidden", 1000, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LogBatches, FollowsTheNewestRowUnlessScrolledAway) {
    PaneRig rig;
    for (int n = 0; n < 100; ++n)
        rig.poll(n);
    QScrollBar* bar = rig.pane.table()->verticalScrollBar();
    ASSERT_TRUE(runEventsUntil([&] {
        return rig.shownRows() == 100 && bar->maximum() > 0 && bar->value() == bar->maximum();
    }));
    bar->setValue(0);
    for (int n = 100; n < 150; ++n)
        rig.poll(n);
    ASSERT_TRUE(runEventsUntil([&] { return rig.shownRows() == 150; }));
    QTest::qWait(20);
    EXPECT_EQ(bar->value(), 0);
    bar->setValue(bar->maximum());
    for (int n = 150; n < 200; ++n)
        rig.poll(n);
    ASSERT_TRUE(runEventsUntil([&] {
        return rig.shownRows() == 200 && bar->value() == bar->maximum() && bar->maximum() > 0;
    }));
    EXPECT_TRUE(rig.pane.followsNewest());
}

enum class Control { Pause, Clear, Search, HidePolls, Copy, Show };

struct ControlCase {
    const char* name;
    Control control;
    int shownAfter; // rows in the table right after the control, with no event handled
};

class LogControlsWithWaitingRows : public ::testing::TestWithParam<ControlCase> {};

TEST_P(LogControlsWithWaitingRows, SeeTheRowsStillWaiting) {
    const bool startShown = GetParam().control != Control::Show;
    PaneRig rig(1000, startShown);
    rig.click(0);
    for (int n = 1; n <= 6; ++n)
        rig.poll(n);
    ASSERT_EQ(rig.shownRows(), 1);
    switch (GetParam().control) {
    case Control::Pause: rig.pane.pauseButton()->click(); break;
    case Control::Clear: rig.pane.clearButton()->click(); break;
    // Only row 3's round trip holds "1.03" (1.03 ms).
    case Control::Search: rig.pane.searchField()->setText(QStringLiteral("1.03")); break;
    case Control::HidePolls: rig.pane.hidePollsBox()->click(); break;
    case Control::Copy: rig.pane.copySelection(); break;
    case Control::Show: rig.pane.show(); break;
    }
    EXPECT_EQ(rig.shownRows(), GetParam().shownAfter);
    // Whatever comes next shows as the control says, and nothing more.
    rig.poll(7);
    QTest::qWait(ExchangeLogPane::kBatchMs + 100);
    switch (GetParam().control) {
    case Control::Pause:
        EXPECT_EQ(rig.shownRows(), 7);
        rig.pane.pauseButton()->click();
        EXPECT_EQ(rig.shownRows(), 8);
        EXPECT_EQ(rig.numberAt(7), 7);
        break;
    case Control::Clear:
        EXPECT_EQ(rig.shownRows(), 1);
        EXPECT_EQ(rig.numberAt(0), 7);
        EXPECT_EQ(statisticsText(rig.pane.model().statistics()).left(12),
                  QStringLiteral("Exchanges: 1"));
        break;
    case Control::Search: EXPECT_EQ(rig.shownRows(), 1); break;
    case Control::HidePolls: EXPECT_EQ(rig.shownRows(), 1); break;
    case Control::Copy:
    case Control::Show: EXPECT_EQ(rig.shownRows(), 8); break;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LogControlsWithWaitingRows,
                         ::testing::Values(ControlCase{"Pause", Control::Pause, 7},
                                           ControlCase{"Clear", Control::Clear, 0},
                                           ControlCase{"Search", Control::Search, 1},
                                           ControlCase{"HidePolls", Control::HidePolls, 1},
                                           ControlCase{"Copy", Control::Copy, 7},
                                           ControlCase{"ShowingTheHiddenPane", Control::Show, 7}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LogBatches, AHiddenPaneStartsNoTimerAndInsertsNothing) {
    PaneRig rig(1000, false);
    QSignalSpy inserted(&rig.pane.model(), &QAbstractItemModel::rowsInserted);
    for (int n = 0; n < 30; ++n)
        rig.poll(n);
    QTest::qWait(ExchangeLogPane::kBatchMs + 100);
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(rig.pane.model().size(), 30);
    EXPECT_EQ(rig.pane.model().waitingRows(), 30);
}

} // namespace
} // namespace deckhand::test
