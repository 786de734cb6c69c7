// SPDX-License-Identifier: MIT
// The window polling a deck at play whose time data has digits that are not
// BCD: the time code field shows what the deck sent, as it always has, the
// log's row says the digits are not BCD, and the continuity check never
// compares such a read.
#include "panel/deckhand_window.h"
#include "panel/timing_view.h"
#include "qt_test_app.h"
#include "shown_window.h"
#include "support/frozen_deck.h"

#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace deckhand::test {
namespace {

struct FrozenCase {
    const char* name;
    std::array<uint8_t, 4> time;
    const char* shown; // the time code field
    bool notBcd;
};

class NotBcdInTheWindow : public ::testing::TestWithParam<FrozenCase>,
                          public ShownWindow<Syscalls> {
protected:
    void TearDown() override { closeWindow(); }
};

TEST_P(NotBcdInTheWindow, IsShownFlaggedAndNeverCompared) {
    const FrozenCase& c = GetParam();
    FrozenDeck deck(c.time);
    ASSERT_FALSE(deck.path().empty());
    ASSERT_NO_FATAL_FAILURE(showWindow({deck.path()}));
    auto* continuity = window->findChild<ContinuityLog*>(QStringLiteral("continuityLog"));
    ASSERT_NE(continuity, nullptr);
    rig->controller.toggleLine();
    ASSERT_GE(rig->controller.fileDescriptor(), 0);
    rig->controller.switchAutoStatus(1);
    // Reads far enough apart in real time that a frozen time code is seen
    // to lag by more than a frame.
    for (int step = 0; step < 40; ++step) {
        ASSERT_EQ(rig->timers.advance(0.2), 1);
        QTest::qWait(50);
    }
    window->exchangeLog().flushRows();

    auto* field = window->findChild<QLineEdit*>(QStringLiteral("tcStatus"));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text().toStdString(), c.shown);

    int reads = 0;
    int flagged = 0;
    int repeats = 0;
    for (const auto& record : window->exchangeLog().model().records()) {
        if (record.command == "Time code continuity" && record.outcome == "repeat") ++repeats;
        if (record.timeSource != "LTC") continue;
        ++reads;
        EXPECT_EQ(record.outcome, "reply");
        EXPECT_EQ(record.timecode, c.shown);
        EXPECT_EQ(record.timecodeNotBcd, c.notBcd);
        EXPECT_EQ(record.decoded, std::string("LTC ") + c.shown +
                                      (c.notBcd ? " (digits not BCD: no time code)" : ""));
        if (record.timecodeNotBcd) ++flagged;
    }
    EXPECT_GE(reads, 10);
    const ContinuityChecker& checker = continuity->watch().checker();
    if (c.notBcd) {
        EXPECT_EQ(flagged, reads);
        EXPECT_EQ(checker.comparisons(), 0);
        EXPECT_EQ(checker.events(), 0);
        EXPECT_EQ(repeats, 0);
        EXPECT_GE(checker.notBcdReads(), reads - 1);
        EXPECT_TRUE(continuity->countLabel()->isHidden());
    } else {
        // The same frozen deck with sound digits: every read is a repeat.
        EXPECT_GE(checker.repeats(), 5);
        EXPECT_EQ(repeats, checker.repeats());
        EXPECT_EQ(checker.notBcdReads(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Frozen, NotBcdInTheWindow,
    ::testing::Values(
        FrozenCase{"DigitsPastNine", {0xFF, 0xFF, 0xFF, 0xFF}, "315:715:715:315", true},
        FrozenCase{"SecondsUnitsPastNine", {0x10, 0x0C, 0x00, 0x01}, "01:00:012:10", true},
        FrozenCase{"SoundDigits", {0x12, 0x34, 0x56, 0x01}, "01:56:34:12", false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace deckhand::test
