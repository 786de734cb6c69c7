// SPDX-License-Identifier: MIT
// The exchange log's rows in the window: each row's time as its own local
// time, rows reach the table a batch at a time and in order, and the ring,
// follow, Pause, Clear, search, hiding and a hidden pane all see the rows
// still waiting.
#include "app/exchange_observer.h"
#include "panel/exchange_log_model.h"
#include "panel/exchange_log_pane.h"
#include "qt_test_app.h"
#include "support/log_exchange.h"

#include <QCheckBox>
#include <QDateTime>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>

#include <time.h>

namespace deckhand::test {
namespace {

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
        LogExchange e = replied({0x20, 0x01}, {0x10, 0x01}, 1000 + 10 * static_cast<uint64_t>(n));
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
