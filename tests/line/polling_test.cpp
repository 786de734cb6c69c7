// SPDX-License-Identifier: MIT
// Automatic polling over a real pseudo-terminal with the emulated deck, the
// poll timer driven by hand through the fake timer service.
#include "app/serial_controller.h"
#include "protocol/format.h"
#include "protocol/messages.h"
#include "serial/syscalls.h"
#include "support/deck_on_pty.h"
#include "support/fakes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <utility>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace deckhand::test {
namespace {

using emulator::DeckOptions;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Copies the message into a vector so that it can be compared by value with the byte vectors the
// deck recorded.
std::vector<uint8_t> bytesOf(Bytes message) {
    return {message.begin(), message.end()};
}

// `index` selects an entry of kCommands, not a position in the poll sequence, and it is not range
// checked here. Position 3 of the sequence, for example, holds index 11.
std::vector<uint8_t> commandBytes(int index) {
    return bytesOf(kCommands[static_cast<size_t>(index)].message);
}

// The time code the deck's tape stands at now, as the panel writes one.
std::string deckTimecode(const DeckOnPty& deck) {
    // Samples the monotonic clock on each call, so two calls in a row may give different time
    // codes while the tape runs.
    const emulator::Timecode t = deck.deck().timecode(emulator::monotonicMicroseconds());
    return format("%02d:%02d:%02d:%02d", t.hours, t.minutes, t.seconds, t.frames);
}

// Waits, at most `bound`, until the deck's tape has run past `shown`.
bool waitForTapePast(const DeckOnPty& deck, const std::string& shown,
                     std::chrono::milliseconds bound = std::chrono::milliseconds(2000)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    // Comparing strings is enough because the fields are zero-padded to two digits and run from
    // hours to frames: "00:00:01:00" sorts after "00:00:00:24". An equal time code keeps waiting.
    while (deckTimecode(deck) <= shown) {
        // The deadline is tested after the comparison, so a tape that is already past `shown`
        // succeeds even with a bound of zero.
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A controller on the deck's line with fake controls and a hand-driven timer.
// The clock is the real one: polling measures nothing.
struct PollRig : WithDeck, ControllerOnFakes<Syscalls> {
    // Bases are built in the order listed, so the deck is there before the controller receives its
    // port, and it is destroyed after the controller.
    explicit PollRig(DeckOptions options = {})
        : WithDeck(std::move(options)), ControllerOnFakes(deckPort()) {
        clock.real = true;
        controller.start();
    }
    // This body runs before either base is destroyed, so the line is closed while the deck is
    // still at the other end.
    ~PollRig() { controller.shutDown(); }

    // One call serves both directions: it opens a closed line and closes an open one, so a test
    // has to know which state it is in.
    void openOrClose() { controller.toggleLine(); }
    // Sets the fake control first and then reports its value to the controller, so that panel and
    // controller agree on the switch.
    void tick(int value = 1) {
        panel.autoStatus.value = value;
        controller.switchAutoStatus(panel.autoStatus.value);
    }
    void untick() { tick(0); }
    // Lets one period of the timer's virtual time pass; answers the firings.
    int period() { return timers.advance(controller.timerPeriod()); }

    // The commands the deck has taken off the line, once `count` have come.
    std::vector<std::vector<uint8_t>> received(size_t count) const { return deck.commands(count); }
};

// What the deck should have received after the first `steps` poll steps.
std::vector<std::vector<uint8_t>> pollCommands(size_t steps, size_t from = 0) {
    std::vector<std::vector<uint8_t>> commands;
    // The modulo carries the list past the end of the sequence. With seven positions, eight steps
    // from 0 give positions 0 to 6 and then 0 again.
    for (size_t i = from; i < from + steps; ++i)
        commands.push_back(commandBytes(kPollSequence[i % kPollSequence.size()]));
    return commands;
}

// Ticking schedules a timer but sends nothing itself. At 0.19 s the deck has still received
// nothing; the remaining 0.01 s completes the 0.2 s period and runs the first step.
TEST(Polling, FirstStepComesOnePeriodAfterTicking) {
    PollRig rig;
    ASSERT_TRUE(rig.deck.ok());
    rig.openOrClose();
    ASSERT_GE(rig.controller.fileDescriptor(), 0);
    ASSERT_EQ(rig.timers.live(), 0);

    rig.tick();
    EXPECT_EQ(rig.timers.livePeriod(), 0.2);
    EXPECT_EQ(rig.timers.advance(0.19), 0);
    EXPECT_TRUE(rig.deck.trace().empty());
    EXPECT_EQ(rig.timers.advance(0.01), 1);

    EXPECT_THAT(rig.received(1), ElementsAre(bytesOf(kDeviceTypeRequestMsg)));
    EXPECT_EQ(rig.controller.autoIndex(), 1);
    // The timer that fired has been replaced by a new one, which is how polling keeps itself
    // going.
    EXPECT_EQ(rig.timers.live(), 1);
    EXPECT_EQ(rig.timers.livePeriod(), 0.2);
}

TEST(Polling, CyclesThroughTheSequenceAndStartsAgain) {
    PollRig rig;
    ASSERT_TRUE(rig.deck.ok());
    rig.openOrClose();
    rig.tick();

    // The index is read after the step, when it already names the next position. Step 6 sends
    // position 6 and leaves 0.
    const int expectedIndex[] = {1, 2, 3, 4, 5, 6, 0, 1};
    for (int step = 0; step < 8; ++step) {
        SCOPED_TRACE(step);
        ASSERT_EQ(rig.period(), 1);
        const auto sent = commandBytes(kPollSequence[static_cast<size_t>(step % 7)]);
        // The transmit buffer still holds the command of the step just run, so it can be checked
        // without waiting for the deck.
        EXPECT_EQ(std::vector<uint8_t>(rig.controller.xmtBuffer(),
                                       rig.controller.xmtBuffer() + rig.controller.xmtLength()),
                  sent);
        EXPECT_EQ(rig.controller.autoIndex(), expectedIndex[step]);
    }
    // 0, 9, 9, 11, 9, 9, 9, then the Device Type Request again, in line order.
    EXPECT_THAT(rig.received(8), ElementsAreArray(pollCommands(8)));
    // One timer came from the tick and one from each of the eight steps, 1 + 8 = 9.
    EXPECT_EQ(rig.timers.scheduled, 9);
}

// Unticking clears the switch but leaves the pending timer alone. Its firing still runs a step,
// then finds the switch off and schedules no successor.
TEST(Polling, UntickingLetsExactlyOneMoreStepRun) {
    PollRig rig;
    ASSERT_TRUE(rig.deck.ok());
    rig.openOrClose();
    rig.tick();
    ASSERT_EQ(rig.period(), 1);

    rig.untick();
    EXPECT_FALSE(rig.controller.autoStatus());
    EXPECT_TRUE(rig.controller.timerScheduled());

    EXPECT_EQ(rig.period(), 1);
    EXPECT_FALSE(rig.controller.timerScheduled());
    EXPECT_EQ(rig.timers.live(), 0);
    EXPECT_EQ(rig.controller.autoIndex(), 2);
    EXPECT_THAT(rig.received(2), ElementsAreArray(pollCommands(2)));

    // Five seconds would hold 25 periods of 0.2 s, so a timer left behind would show up here as
    // extra firings.
    EXPECT_EQ(rig.timers.advance(5.0), 0);
    EXPECT_EQ(rig.controller.autoIndex(), 2);
    EXPECT_EQ(rig.deck.trace().size(), 2u);
}

TEST(Polling, UntickAndTickWithinAPeriodStartsNoSecondTimer) {
    PollRig rig;
    ASSERT_TRUE(rig.deck.ok());
    rig.openOrClose();
    rig.tick();
    // Half a period passes first, so that a timer started by the second tick would fall due at a
    // different moment from the first one.
    EXPECT_EQ(rig.timers.advance(0.1), 0);

    rig.untick();
    rig.tick();
    // The second tick finds the first timer still pending and keeps it; the total scheduled stays
    // at one.
    EXPECT_EQ(rig.timers.scheduled, 1);
    EXPECT_EQ(rig.timers.live(), 1);

    // Still one step per period, from the first tick's timer.
    EXPECT_EQ(rig.timers.advance(0.1), 1);
    // Virtual time is now 0.3 s. The timers fire at 0.2 and 0.4 s; one started at the second tick,
    // at 0.1 s, would have fired here.
    EXPECT_EQ(rig.timers.advance(0.1), 0);
    EXPECT_EQ(rig.timers.advance(0.1), 1);
    EXPECT_EQ(rig.timers.live(), 1);
    EXPECT_EQ(rig.controller.autoIndex(), 2);
}

TEST(Polling, ClosingStopsAtOnceAndReopeningResumesFastAtTheNextPosition) {
    PollRig rig;
    ASSERT_TRUE(rig.deck.ok());
    rig.openOrClose();
    rig.tick();
    ASSERT_EQ(rig.period(), 1);
    ASSERT_EQ(rig.period(), 1);

    rig.openOrClose();
    EXPECT_LT(rig.controller.fileDescriptor(), 0);
    EXPECT_FALSE(rig.controller.timerScheduled());
    EXPECT_EQ(rig.timers.live(), 0);
    // The switch stays on through the close, and this is what makes the reopen below start polling
    // again. The position is kept as well.
    EXPECT_TRUE(rig.controller.autoStatus());
    EXPECT_EQ(rig.panel.autoStatus.value, 1);
    EXPECT_EQ(rig.timers.advance(5.0), 0);
    EXPECT_EQ(rig.controller.autoIndex(), 2);

    rig.openOrClose();
    ASSERT_GE(rig.controller.fileDescriptor(), 0);
    // Opening with the switch already on uses a period of 0.01 s, where ticking on an open line
    // gave 0.2 s.
    EXPECT_EQ(rig.controller.timerPeriod(), 0.01);
    EXPECT_EQ(rig.timers.livePeriod(), 0.01);
    EXPECT_EQ(rig.timers.advance(0.009), 0);
    EXPECT_EQ(rig.timers.advance(0.001), 1);
    EXPECT_EQ(rig.controller.autoIndex(), 3);
    EXPECT_EQ(rig.timers.livePeriod(), 0.01);

    // The short period outlives the switch going off and on again.
    rig.untick();
    EXPECT_EQ(rig.timers.advance(0.01), 1);
    // The last step after unticking moved the index from 3 to 4 and left no timer, so the next
    // tick has to schedule a new one.
    EXPECT_EQ(rig.timers.live(), 0);
    rig.tick();
    EXPECT_EQ(rig.timers.livePeriod(), 0.01);
    EXPECT_EQ(rig.timers.advance(0.01), 1);
    EXPECT_EQ(rig.controller.timerPeriod(), 0.01);
    EXPECT_EQ(rig.timers.livePeriod(), 0.01);

    // Positions 0 and 1 before the close, then 2, 3 and 4 after it.
    EXPECT_THAT(rig.received(5), ElementsAreArray(pollCommands(5)));
    EXPECT_EQ(rig.controller.autoIndex(), 5);
}

// Polling's four states, walked through every transition of its table.
enum class PollState { Idle, Running, Draining, Suspended };
// Fire means that one timer period passes, whether or not a timer is pending.
enum class Event { SwitchOn, SwitchOff, Fire, OpenOrClose };

// One row of the table: the event, the state expected after it, and what it cost. `steps` is also
// the number of firings expected, since one period runs at most one step.
struct Transition {
    Event event;
    PollState after;
    int steps;     // poll steps the event ran
    int newTimers; // timers the event scheduled
};

const char* stateName(PollState s) {
    switch (s) {
    case PollState::Idle: return "Idle";
    case PollState::Running: return "Running";
    case PollState::Draining: return "Draining";
    case PollState::Suspended: return "Suspended";
    }
    return "?";
}

// The two flags give four combinations. A pending timer means Running with the switch on and
// Draining with it off; without a timer the states are Suspended and Idle.
PollState stateOf(const SerialController& c) {
    if (c.autoStatus()) return c.timerScheduled() ? PollState::Running : PollState::Suspended;
    return c.timerScheduled() ? PollState::Draining : PollState::Idle;
}

TEST(Polling, FollowsItsStateTable) {
    using E = Event;
    using S = PollState;
    // The line is open at the start.
    const Transition table[] = {
        {E::Fire, S::Idle, 0, 0},
        {E::SwitchOn, S::Running, 0, 1},
        {E::Fire, S::Running, 1, 1},
        {E::SwitchOff, S::Draining, 0, 0},
        {E::SwitchOn, S::Running, 0, 0},
        {E::Fire, S::Running, 1, 1},
        {E::SwitchOff, S::Draining, 0, 0},
        {E::Fire, S::Idle, 1, 0},
        {E::SwitchOn, S::Running, 0, 1},
        {E::OpenOrClose, S::Suspended, 0, 0}, // close
        {E::Fire, S::Suspended, 0, 0},
        {E::OpenOrClose, S::Running, 0, 1}, // open
        {E::Fire, S::Running, 1, 1},
        {E::SwitchOff, S::Draining, 0, 0},
        {E::OpenOrClose, S::Idle, 0, 0}, // close: the last step never runs
        {E::Fire, S::Idle, 0, 0},
        {E::OpenOrClose, S::Idle, 0, 0}, // open with the switch off
        {E::Fire, S::Idle, 0, 0},
    };

    PollRig rig;
    ASSERT_TRUE(rig.deck.ok());
    rig.openOrClose();
    ASSERT_EQ(stateOf(rig.controller), S::Idle);

    // Adds up the steps of the rows, 4 for this table, to know how many commands to expect from
    // the deck at the end.
    int steps = 0;
    int row = 0;
    for (const Transition& t : table) {
        SCOPED_TRACE(::testing::Message() << "row " << row++);
        // `scheduled` is a running total, so each row compares the difference it made.
        const int scheduledBefore = rig.timers.scheduled;
        const int indexBefore = rig.controller.autoIndex();
        // Stays 0 for events other than Fire; those rows expect 0 steps, so the one comparison
        // below fits them all.
        int fired = 0;
        switch (t.event) {
        case E::SwitchOn: rig.tick(); break;
        case E::SwitchOff: rig.untick(); break;
        // Reads the controller's period anew each time, so a row still covers exactly one period
        // after the reopen has shortened it.
        case E::Fire: fired = rig.period(); break;
        case E::OpenOrClose: rig.openOrClose(); break;
        }
        steps += t.steps;
        EXPECT_STREQ(stateName(stateOf(rig.controller)), stateName(t.after));
        // Ties the controller's flag to the timer service: a pending timer means exactly one live
        // timer, otherwise none.
        EXPECT_EQ(rig.timers.live(), rig.controller.timerScheduled() ? 1 : 0);
        EXPECT_EQ(fired, t.steps);
        EXPECT_EQ(rig.controller.autoIndex(), (indexBefore + t.steps) % 7);
        EXPECT_EQ(rig.timers.scheduled - scheduledBefore, t.newTimers);
    }
    EXPECT_THAT(rig.received(static_cast<size_t>(steps)),
                ElementsAreArray(pollCommands(static_cast<size_t>(steps))));
}

TEST(Polling, SilentDeckStillAdvancesThePosition) {
    DeckOptions silent;
    silent.silent = true;
    PollRig rig(silent);
    ASSERT_TRUE(rig.deck.ok());
    rig.openOrClose();
    rig.tick();

    for (int step = 0; step < 8; ++step) {
        SCOPED_TRACE(step);
        // Clears the text so that the message checked below must have been written by this step
        // and not left by the one before.
        rig.panel.portStatus.setText("");
        ASSERT_EQ(rig.period(), 1);
        EXPECT_EQ(rig.panel.portStatus.text, "No VTR detected");
        // The position moves on without waiting for a successful reply, so the eight steps still
        // cover the sequence and wrap to 1.
        EXPECT_EQ(rig.controller.autoIndex(), (step + 1) % 7);
        EXPECT_EQ(rig.timers.live(), 1);
    }
    EXPECT_THAT(rig.received(8), ElementsAreArray(pollCommands(8)));
}

TEST(Polling, StepsLeaveTheExchangeTextsAlone) {
    PollRig rig;
    ASSERT_TRUE(rig.deck.ok());
    rig.openOrClose();
    // Runs one ordinary command first, so that the three exchange texts have known contents which
    // polling could disturb.
    rig.controller.issueCommand(rig.panel.stop.transport);
    rig.settle();
    const std::string xmt = rig.panel.xmt.text;
    const std::string rcv = rig.panel.rcv.text;
    const std::string roundTrip = rig.panel.roundTrip.text;
    ASSERT_EQ(rcv, "0x10  01  11    (Ack)");
    // Counts writes besides comparing texts, because rewriting the same string would leave the
    // text equal.
    const int writes = rig.panel.xmt.writes + rig.panel.rcv.writes + rig.panel.roundTrip.writes;

    rig.tick();
    // Seven steps make one full cycle, so each position of the sequence is tried.
    for (int step = 0; step < 7; ++step)
        ASSERT_EQ(rig.period(), 1);

    EXPECT_EQ(rig.panel.xmt.text, xmt);
    EXPECT_EQ(rig.panel.rcv.text, rcv);
    EXPECT_EQ(rig.panel.roundTrip.text, roundTrip);
    EXPECT_EQ(rig.panel.xmt.writes + rig.panel.rcv.writes + rig.panel.roundTrip.writes, writes);
    // Every reply kind of the sequence was decoded meanwhile.
    EXPECT_EQ(rig.panel.portStatus.text, "BVW-40");
    EXPECT_EQ(rig.panel.tc.text, "00:00:00:00");
    EXPECT_EQ(rig.controller.statusData()[1], 0x20);
}

TEST(Polling, ShowsTheModelAndATimeCodeThatRunsWhilePlaying) {
    PollRig rig;
    ASSERT_TRUE(rig.deck.ok());
    rig.openOrClose();
    // Starts the tape, since a stopped one would give the same time code twice.
    rig.controller.issueCommand(rig.panel.play.transport);
    rig.settle();
    ASSERT_EQ(rig.panel.rcv.text, "0x10  01  11    (Ack)");
    rig.panel.portStatus.setText("");
    rig.tick();

    ASSERT_EQ(rig.period(), 1); // device type
    EXPECT_EQ(rig.panel.portStatus.text, "BVW-40");

    ASSERT_EQ(rig.period(), 1); // LTC
    // Copies the text, because the next step overwrites the control.
    const std::string first = rig.panel.tc.text;
    // The next step asks only once the tape has moved on from what is shown.
    ASSERT_TRUE(waitForTapePast(rig.deck, first)) << first;
    ASSERT_EQ(rig.period(), 1); // LTC
    const std::string second = rig.panel.tc.text;

    EXPECT_THAT(first, ::testing::MatchesRegex("[0-9][0-9]:[0-5][0-9]:[0-5][0-9]:[0-9][0-9]"));
    EXPECT_THAT(second, ::testing::MatchesRegex("[0-9][0-9]:[0-5][0-9]:[0-5][0-9]:[0-9][0-9]"));
    // String order is time order here for the same reason as in waitForTapePast.
    EXPECT_LT(first, second);

    ASSERT_EQ(rig.period(), 1); // status
    // The fourth step asks for the status, and the play lamp, second in the list, lights up from
    // the reply.
    EXPECT_THAT(rig.panel.lamps(), ElementsAre(0, 1, 0, 0));
}

} // namespace
} // namespace deckhand::test
