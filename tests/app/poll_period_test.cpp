// SPDX-License-Identifier: MIT
// The operator's poll period: the chosen one is the cadence of the steps,
// the standard one stays the timer's own, and the panel is told which.
#include "app/poll_period.h"
#include "app/serial_controller.h"
#include "support/fakes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace deckhand::test {
namespace {

// A deck that answers every message with an acknowledge `replyUs` after it
// was written, on one time line shared by the clock and the poll timer.
struct PacedDeck : RecordingSyscalls {
    ssize_t write(int fd, const void* buffer, size_t count) override {
        const ssize_t written = RecordingSyscalls::write(fd, buffer, count);
        sentAt.push_back(timer->now);
        clock->now += replyUs;
        timer->now += static_cast<double>(replyUs) / 1e6;
        input = {0x10, 0x01, 0x11};
        return written;
    }
    FakeClock* clock = nullptr;
    FakePollTimer* timer = nullptr;
    uint64_t replyUs = 4000;
    std::vector<double> sentAt; // on the timer's time line, in seconds
};

// The fake panel, keeping what the status bar would show of the period.
struct PeriodPanel : FakePanel {
    void showPollPeriod(const std::string& text) override {
        pollPeriod = text;
        ++pollPeriodShows;
    }
    std::string pollPeriod; // empty: none shown
    int pollPeriodShows = 0;
};

struct PacedRig : ControllerOnFakes<PacedDeck> {
    PacedRig() : ControllerOnFakes(std::vector<std::optional<std::string>>{"/dev/ttyUSB0"}) {
        syscalls.clock = &clock;
        syscalls.timer = &timers;
        controller.connectPanel(periodPanel);
        controller.start();
    }
    PeriodPanel periodPanel;
    void openLine() {
        syscalls.openFd = 7;
        controller.toggleLine();
        ASSERT_EQ(controller.fileDescriptor(), 7);
    }
    // The time between the starts of consecutive steps, from the third on.
    std::vector<double> cadence() const {
        std::vector<double> gaps;
        for (size_t i = 2; i < syscalls.sentAt.size(); ++i)
            gaps.push_back(syscalls.sentAt[i] - syscalls.sentAt[i - 1]);
        return gaps;
    }
};

struct CadenceCase {
    const char* name;
    double chosen;      // seconds; 0 is the standard period
    bool openFirst;     // the line opened before polling was switched on
    uint64_t replyUs;   // how long the deck takes to answer
    double timerPeriod; // the timer's own period, as it always was
    double expectedGap; // between the starts of consecutive steps
    const char* shown;  // the status bar's text while polling
};

std::ostream& operator<<(std::ostream& out, const CadenceCase& c) {
    return out << c.name;
}

class PollCadence : public ::testing::TestWithParam<CadenceCase> {};

TEST_P(PollCadence, StepsStartAtTheChosenPeriodOrAsTheyAlwaysDid) {
    const CadenceCase& c = GetParam();
    PacedRig rig;
    rig.syscalls.replyUs = c.replyUs;
    rig.controller.setPollPeriod(c.chosen);
    if (c.openFirst) {
        rig.openLine();
        rig.controller.switchAutoStatus(1);
    } else {
        rig.controller.switchAutoStatus(1);
        rig.openLine();
    }
    rig.timers.advance(4.0);

    const std::vector<double> gaps = rig.cadence();
    ASSERT_GE(gaps.size(), 10u);
    for (double gap : gaps)
        EXPECT_NEAR(gap, c.expectedGap, 1e-9);
    EXPECT_DOUBLE_EQ(rig.controller.timerPeriod(), c.timerPeriod);
    EXPECT_EQ(rig.periodPanel.pollPeriod, c.shown);
}

constexpr double kField5994 = 1.001 / 60.0;
constexpr double kFrame2997 = 1.001 / 30.0;

INSTANTIATE_TEST_SUITE_P(
    Choices, PollCadence,
    ::testing::Values(
        // The standard period re-arms the timer after each reply.
        CadenceCase{"StandardOnceOpenedWithPollingOn", 0, false, 4000, 0.01, 0.014,
                    "Polling 10 ms after each reply"},
        CadenceCase{"StandardWhenPollingStartsOnAnOpenLine", 0, true, 4000, 0.2, 0.204,
                    "Polling 200 ms after each reply"},
        CadenceCase{"OneField5994", kField5994, false, 4000, 0.01, kField5994,
                    "Polling every 16.7 ms"},
        CadenceCase{"OneField50", 0.020, true, 4000, 0.2, 0.020, "Polling every 20 ms"},
        CadenceCase{"OneFrame2997", kFrame2997, false, 4000, 0.01, kFrame2997,
                    "Polling every 33.4 ms"},
        CadenceCase{"OneFrame25", 0.040, false, 4000, 0.01, 0.040, "Polling every 40 ms"},
        // A reply slower than the period: the next step follows at once.
        CadenceCase{"ReplySlowerThanTheField", kField5994, false, 30000, 0.01, 0.030,
                    "Polling every 16.7 ms"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PollPeriod, BackToStandardIsTheTimersOwnPeriodAgain) {
    PacedRig rig;
    rig.controller.switchAutoStatus(1);
    rig.openLine();
    rig.controller.setPollPeriod(0.040);
    rig.timers.advance(0.5);
    rig.controller.setPollPeriod(0);
    rig.syscalls.sentAt.clear();
    rig.timers.advance(0.5);
    for (double gap : rig.cadence())
        EXPECT_NEAR(gap, 0.014, 1e-9);
    EXPECT_EQ(rig.periodPanel.pollPeriod, "Polling 10 ms after each reply");
}

TEST(PollPeriod, ShownOnlyWhilePollingAnOpenLineAndToldOnlyOnChange) {
    PacedRig rig;
    rig.controller.setPollPeriod(0.020);
    rig.controller.switchAutoStatus(1);
    EXPECT_EQ(rig.periodPanel.pollPeriodShows, 0); // no line: nothing is polled
    rig.openLine();
    EXPECT_EQ(rig.periodPanel.pollPeriod, "Polling every 20 ms");
    const int shows = rig.periodPanel.pollPeriodShows;
    rig.timers.advance(1.0);
    EXPECT_GT(rig.syscalls.sentAt.size(), 40u);
    EXPECT_EQ(rig.periodPanel.pollPeriodShows, shows);

    rig.controller.switchAutoStatus(0);
    EXPECT_EQ(rig.periodPanel.pollPeriod, "");
    rig.controller.switchAutoStatus(1);
    EXPECT_EQ(rig.periodPanel.pollPeriod, "Polling every 20 ms");
    rig.controller.toggleLine(); // close
    EXPECT_EQ(rig.periodPanel.pollPeriod, "");
}

TEST(PollPeriod, ANewChoiceRearmsAWaitingTimerAtOnce) {
    PacedRig rig;
    rig.openLine();
    rig.controller.switchAutoStatus(1);
    ASSERT_DOUBLE_EQ(rig.timers.livePeriod(), 0.2);
    rig.controller.setPollPeriod(0.040);
    EXPECT_DOUBLE_EQ(rig.timers.livePeriod(), 0.040);
    EXPECT_EQ(rig.timers.advance(0.040), 1);
}

TEST(PollPeriod, NothingAboveZeroIsTheStandardPeriod) {
    PacedRig rig;
    for (double odd : {-1.0, 0.0, std::nan("")}) {
        rig.controller.setPollPeriod(odd);
        EXPECT_EQ(rig.controller.chosenPollPeriod(), 0.0);
    }
}

struct TextCase {
    const char* name;
    double timer;
    double chosen;
    const char* text;
};

std::ostream& operator<<(std::ostream& out, const TextCase& c) {
    return out << c.name;
}

class PollPeriodWords : public ::testing::TestWithParam<TextCase> {};

TEST_P(PollPeriodWords, SayTheChosenCadenceOrThePauseAfterEachReply) {
    EXPECT_EQ(pollPeriodText(GetParam().timer, GetParam().chosen), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PollPeriodWords,
    ::testing::Values(TextCase{"AtCreation", 0.2, 0, "Polling 200 ms after each reply"},
                      TextCase{"Opened", 0.01, 0, "Polling 10 ms after each reply"},
                      TextCase{"Field", 0.01, kField5994, "Polling every 16.7 ms"},
                      TextCase{"Frame", 0.2, kFrame2997, "Polling every 33.4 ms"},
                      TextCase{"Whole", 0.01, 0.040, "Polling every 40 ms"},
                      TextCase{"Fraction", 0.01, 0.0125, "Polling every 12.5 ms"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PollPeriodChoices, KeysFindTheirChoiceAndAnUnknownOneIsStandard) {
    for (const PollPeriodChoice& choice : kPollPeriodChoices)
        EXPECT_EQ(&pollPeriodChoice(choice.key), &choice);
    EXPECT_EQ(pollPeriodChoice("every-minute").key, "standard");
    EXPECT_EQ(pollPeriodChoice("").seconds, 0.0);
}

} // namespace
} // namespace deckhand::test
