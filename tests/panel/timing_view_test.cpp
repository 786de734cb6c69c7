// SPDX-License-Identifier: MIT
// The Timing dock against an emulated deck that turns late: its histogram,
// saved as SVG, has bars on both sides of the budget line.
#include "panel/deckhand_window.h"
#include "panel/timing_view.h"
#include "qt_test_app.h"
#include "shown_window.h"
#include "support/deck_on_pty.h"

#include <QDockWidget>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace deckhand::test {
namespace {

class TimingDockTest : public ::testing::Test, public ShownWindow<Syscalls> {
protected:
    void SetUp() override {
        qtApp();
        deck = std::make_unique<DeckOnPty>();
        ASSERT_TRUE(deck->ok());
        ASSERT_NO_FATAL_FAILURE(showWindow({deck->path()}));
    }
    void TearDown() override {
        closeWindow();
        deck.reset();
    }
    void poll(int steps) {
        for (int step = 0; step < steps; ++step)
            ASSERT_EQ(rig->timers.advance(0.2), 1);
    }
    QDockWidget* dock() { return window->findChild<QDockWidget*>(QStringLiteral("timingDock")); }
    TimingView& timing() { return *window->findChild<TimingView*>(QStringLiteral("timingView")); }
    std::unique_ptr<DeckOnPty> deck;
};

// The x of every rect painted in a kind's colour, and of the budget line,
// from the SVG Qt's generator wrote.
struct Picture {
    std::vector<double> barsX;
    std::optional<double> budgetX;
};

Picture readPicture(const QString& svg) {
    Picture picture;
    QStringList kindColours;
    for (int k = 0; k < kCommandKinds; ++k) {
        const Rgb c = commandKindColour(static_cast<CommandKind>(k));
        kindColours << QColor(c.r, c.g, c.b).name();
    }
    const QString budget = QColor(kBudgetColour.r, kBudgetColour.g, kBudgetColour.b).name();
    // Qt's generator opens a group per pen and brush, then the shapes.
    static const QRegularExpression group(QStringLiteral("<g ([^>]*)>(.*?)</g>"),
                                          QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression rect(
        QStringLiteral("<(?:rect|path)[^>]*?(?:x=\"([-0-9.]+)\"|d=\"M([-0-9.]+),)"));
    static const QRegularExpression lineX(
        QStringLiteral("<polyline[^>]*points=\"([-0-9.]+),|<path[^>]*d=\"M([-0-9.]+),"));
    auto groups = group.globalMatch(svg);
    while (groups.hasNext()) {
        const auto g = groups.next();
        const QString attributes = g.captured(1);
        const QString body = g.captured(2);
        bool filledByKind = false;
        for (const QString& colour : kindColours)
            if (attributes.contains(QStringLiteral("fill=\"%1\"").arg(colour))) filledByKind = true;
        if (filledByKind) {
            auto rects = rect.globalMatch(body);
            while (rects.hasNext()) {
                const auto r = rects.next();
                picture.barsX.push_back(
                    (r.captured(1).isEmpty() ? r.captured(2) : r.captured(1)).toDouble());
            }
        }
        if (attributes.contains(QStringLiteral("stroke=\"%1\"").arg(budget)) && !picture.budgetX) {
            const auto l = lineX.match(body);
            if (l.hasMatch())
                picture.budgetX =
                    (l.captured(1).isEmpty() ? l.captured(2) : l.captured(1)).toDouble();
        }
    }
    return picture;
}

TEST_F(TimingDockTest, ALateDeckGivesBarsOnBothSidesOfTheBudget) {
    rig->controller.toggleLine();
    ASSERT_GE(rig->controller.fileDescriptor(), 0);
    rig->controller.switchAutoStatus(1);
    ASSERT_NO_FATAL_FAILURE(poll(12));
    auto options = deck->options();
    options.latencyUs = 15'000;
    deck->setOptions(options);
    ASSERT_NO_FATAL_FAILURE(poll(12));

    dock()->show();
    window->exchangeLog().flushRows();
    const TimingFigures& figures = timing().figures();
    EXPECT_GT(figures.tripsBelowBudgetBin(), 0U);
    EXPECT_GE(figures.tripsAboveBudgetBin(), 10U);
    EXPECT_GE(figures.overBudget, 10U);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("timing.svg"));
    ASSERT_EQ(timing().saveSvg(path), QString());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString svg = QString::fromUtf8(file.readAll());
    const Picture picture = readPicture(svg);
    ASSERT_TRUE(picture.budgetX.has_value()) << svg.left(3000).toStdString();
    int left = 0;
    int right = 0;
    for (const double x : picture.barsX)
        (x < *picture.budgetX ? left : right) += 1;
    EXPECT_GT(left, 0) << svg.left(3000).toStdString();
    EXPECT_GT(right, 0) << svg.left(3000).toStdString();
}

TEST_F(TimingDockTest, FollowsClearAndTheSearchAndCountsNothingWhileHidden) {
    rig->controller.toggleLine();
    ASSERT_GE(rig->controller.fileDescriptor(), 0);
    rig->controller.switchAutoStatus(1);
    ASSERT_NO_FATAL_FAILURE(poll(6));
    window->exchangeLog().flushRows();
    EXPECT_FALSE(timing().isVisible());

    dock()->show();
    EXPECT_EQ(timing().figures().trips, 6U);
    window->exchangeLog().searchField()->setText(QStringLiteral("Status Sense"));
    const uint64_t statusRows = timing().figures().trips;
    EXPECT_GT(statusRows, 0U);
    EXPECT_LT(statusRows, 6U);
    window->exchangeLog().searchField()->clear();
    EXPECT_EQ(timing().figures().trips, 6U);

    window->exchangeLog().pauseButton()->click();
    ASSERT_NO_FATAL_FAILURE(poll(2));
    window->exchangeLog().flushRows();
    EXPECT_EQ(timing().figures().trips, 6U);
    window->exchangeLog().pauseButton()->click();
    window->exchangeLog().flushRows();
    EXPECT_EQ(timing().figures().trips, 8U);

    window->exchangeLog().clearButton()->click();
    EXPECT_EQ(timing().figures().trips, 0U);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString png = dir.filePath(QStringLiteral("timing.png"));
    EXPECT_EQ(timing().savePng(png), QString());
    EXPECT_FALSE(QImage(png).isNull());
}

TEST_F(TimingDockTest, TimeCodeSkipsAtPlayBecomeLogRowsAndACount) {
    auto* continuity = window->findChild<ContinuityLog*>(QStringLiteral("continuityLog"));
    ASSERT_NE(continuity, nullptr);
    // The deck counts 25 frames a second; counted at 30, each second's turn
    // is a skip.
    continuity->watch().setRate(FrameRate::Fps30);
    rig->controller.toggleLine();
    ASSERT_GE(rig->controller.fileDescriptor(), 0);
    rig->controller.issueCommand(Transport::Play);
    rig->controller.switchAutoStatus(1);
    for (int step = 0; step < 100; ++step) {
        ASSERT_EQ(rig->timers.advance(0.2), 1);
        QTest::qWait(15);
    }
    window->exchangeLog().flushRows();
    int skips = 0;
    for (const auto& record : window->exchangeLog().model().records())
        if (record.command == "Time code continuity" && record.outcome == "skip") ++skips;
    EXPECT_GE(skips, 1);
    EXPECT_EQ(continuity->watch().checker().skips(), skips);
    EXPECT_FALSE(continuity->countLabel()->isHidden());
    EXPECT_TRUE(continuity->countLabel()->text().contains(QStringLiteral("skips")));
    window->exchangeLog().clearButton()->click();
    EXPECT_TRUE(continuity->countLabel()->isHidden());
    EXPECT_EQ(continuity->watch().checker().events(), 0);
}

TEST_F(TimingDockTest, PlayAtTheDecksOwnRateGivesNoEvent) {
    auto* continuity = window->findChild<ContinuityLog*>(QStringLiteral("continuityLog"));
    ASSERT_NE(continuity, nullptr);
    rig->controller.toggleLine();
    ASSERT_GE(rig->controller.fileDescriptor(), 0);
    rig->controller.issueCommand(Transport::Play);
    rig->controller.switchAutoStatus(1);
    for (int step = 0; step < 60; ++step) {
        ASSERT_EQ(rig->timers.advance(0.2), 1);
        QTest::qWait(15);
    }
    EXPECT_GT(continuity->watch().checker().comparisons(), 10);
    EXPECT_EQ(continuity->watch().checker().events(), 0);
    EXPECT_TRUE(continuity->countLabel()->isHidden());
}

} // namespace
} // namespace deckhand::test
