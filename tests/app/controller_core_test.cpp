// SPDX-License-Identifier: MIT
// The controller's defaults, start-up state, lamps, poll timer and life cycle on in-memory seams.
#include "app/serial_controller.h"
#include "protocol/catalogue.h"
#include "support/fakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace deckhand::test {
namespace {

using Lamps = std::vector<int>; // stop, play, rewind, fast forward

// One controller on in-memory seams, connected to a fake panel.
struct CoreRig : ControllerOnFakes<RecordingSyscalls> {
    explicit CoreRig(std::vector<std::optional<std::string>> ports = {"/dev/ttyUSB0"})
        : ControllerOnFakes(std::move(ports)) {}

    void start() { controller.start(); }

    // Opens the first port through the syscall seam (no device behind it).
    void openLine() {
        syscalls.openFd = 7;
        controller.toggleLine();
        ASSERT_EQ(controller.fileDescriptor(), 7);
    }
};

TEST(ControllerCreation, FieldsHaveTheirDefaultsAndNoControlIsTouched) {
    CoreRig rig;
    SerialController& c = rig.controller;
    EXPECT_EQ(c.fileDescriptor(), -1);
    EXPECT_EQ(c.currentPortIndex(), 0);
    EXPECT_TRUE(c.portNames().empty());
    EXPECT_DOUBLE_EQ(c.timerPeriod(), 0.2);
    EXPECT_FALSE(c.timerScheduled());
    EXPECT_FALSE(c.autoStatus());
    EXPECT_FALSE(c.reopenPort());
    EXPECT_EQ(c.autoIndex(), 0);
    EXPECT_EQ(c.startTime(), 0u);
    EXPECT_EQ(c.stopTime(), 0u);
    EXPECT_EQ(c.xmtLength(), 0);
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(c.xmtBuffer()[i], 0) << i;
        ASSERT_EQ(c.rcvBuffer()[i], 0) << i;
    }
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(c.statusData()[i], 0) << i;

    EXPECT_EQ(rig.panel.tc.writes, 0);
    EXPECT_EQ(rig.panel.portStatus.writes, 0);
    EXPECT_EQ(rig.panel.lampWrites(), 0);
    EXPECT_TRUE(rig.panel.serialPorts.items.empty());
    EXPECT_TRUE(rig.syscalls.calls.empty());
    EXPECT_EQ(rig.timers.scheduled, 0);
}

struct StartUpCase {
    const char* name;
    std::vector<std::optional<std::string>> ports;
    bool portControlsEnabled;
};

void PrintTo(const StartUpCase& c, std::ostream* os) {
    *os << c.name;
}

class StartUp : public ::testing::TestWithParam<StartUpCase> {};

TEST_P(StartUp, LeavesThePanelInTheNoLineState) {
    CoreRig rig(GetParam().ports);
    // Whatever the interface file set up, start-up decides these.
    rig.panel.autoStatus.value = 1;
    rig.panel.stop.state = rig.panel.play.state = 1;
    rig.panel.rewind.state = rig.panel.fastfwd.state = 1;
    rig.panel.tc.text = "12:34:56:78";
    rig.panel.serialPorts.enabled = !GetParam().portControlsEnabled;
    rig.panel.openButton.enabled = !GetParam().portControlsEnabled;

    rig.start();

    SerialController& c = rig.controller;
    EXPECT_EQ(c.fileDescriptor(), -1);
    EXPECT_DOUBLE_EQ(c.timerPeriod(), 0.2);
    EXPECT_FALSE(c.timerScheduled());
    EXPECT_FALSE(c.autoStatus());
    EXPECT_EQ(c.autoIndex(), 0);
    EXPECT_EQ(c.commandArray().size(), kCommands.size());
    EXPECT_EQ(c.autoCommandArray().size(), 7u);

    EXPECT_EQ(rig.panel.autoStatus.value, 0);
    EXPECT_TRUE(rig.panel.commandControlsDisabled());
    EXPECT_EQ(rig.panel.tc.text, "--:--:--:--");
    EXPECT_EQ(rig.panel.lamps(), (Lamps{0, 0, 0, 0}));
    for (const FakeTransportButton* lamp :
         {&rig.panel.stop, &rig.panel.play, &rig.panel.rewind, &rig.panel.fastfwd})
        EXPECT_TRUE(lamp->lampStyle) << lamp->myTag;
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(c.statusData()[i], 0) << i;

    EXPECT_EQ(rig.panel.serialPorts.enabled, GetParam().portControlsEnabled);
    EXPECT_EQ(rig.panel.openButton.enabled, GetParam().portControlsEnabled);

    // Nothing is opened, nor is any other line call made.
    EXPECT_TRUE(rig.syscalls.calls.empty());
    EXPECT_EQ(rig.timers.scheduled, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Ports, StartUp,
    ::testing::Values(StartUpCase{"OnePort", {"/dev/ttyUSB0"}, true},
                      StartUpCase{"TwoPorts", {"/dev/ttyUSB0", "/dev/ttyS1"}, true},
                      StartUpCase{"NoPort", {}, false},
                      StartUpCase{"OnlyPortsWithoutPath", {std::nullopt}, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct LampCase {
    uint8_t statusByte1;
    Lamps lamps;
};

void PrintTo(const LampCase& c, std::ostream* os) {
    *os << "status byte 1 0x" << std::hex << int(c.statusByte1);
}

class LampsFromStatusByte1 : public ::testing::TestWithParam<LampCase> {};

TEST_P(LampsFromStatusByte1, SetsEveryLampFromItsBit) {
    CoreRig rig;
    rig.start();
    // Start from the opposite of what is expected, so every lamp has to move.
    const Lamps& want = GetParam().lamps;
    rig.panel.stop.state = !want[0];
    rig.panel.play.state = !want[1];
    rig.panel.rewind.state = !want[2];
    rig.panel.fastfwd.state = !want[3];
    const int writesBefore = rig.panel.lampWrites();

    rig.controller.statusDataForTest()[1] = GetParam().statusByte1;
    rig.controller.showTransportLamps();

    EXPECT_EQ(rig.panel.lamps(), want);
    EXPECT_EQ(rig.panel.lampWrites(), writesBefore + 4); // all four are set on every call
}

INSTANTIATE_TEST_SUITE_P(
    Bits, LampsFromStatusByte1,
    ::testing::Values(LampCase{0x2D, {1, 1, 1, 1}}, LampCase{0xD2, {0, 0, 0, 0}},
                      LampCase{0x21, {1, 1, 0, 0}}, LampCase{0x01, {0, 1, 0, 0}},
                      LampCase{0x20, {1, 0, 0, 0}}, LampCase{0x08, {0, 0, 1, 0}},
                      LampCase{0x04, {0, 0, 0, 1}}, LampCase{0xFF, {1, 1, 1, 1}},
                      LampCase{0x00, {0, 0, 0, 0}}));

struct OtherStatusChange {
    int index;
    uint8_t value;
};

void PrintTo(const OtherStatusChange& c, std::ostream* os) {
    *os << "status byte " << c.index << " gets 0x" << std::hex << int(c.value);
}

class LampsIgnore : public ::testing::TestWithParam<OtherStatusChange> {};

TEST_P(LampsIgnore, ChangesOutsideTheFourBitsOfByte1) {
    for (uint8_t lit : {uint8_t{0x21}, uint8_t{0x0C}}) {
        CoreRig rig;
        rig.start();
        uint8_t* status = rig.controller.statusDataForTest();
        status[1] = lit;
        rig.controller.showTransportLamps();
        const Lamps before = rig.panel.lamps();

        const OtherStatusChange change = GetParam();
        if (change.index == 1)
            status[1] = static_cast<uint8_t>(status[1] | change.value); // only bits 1, 4, 6, 7
        else
            status[change.index] = change.value;
        rig.controller.showTransportLamps();

        EXPECT_EQ(rig.panel.lamps(), before) << "lit " << int(lit);
    }
}

INSTANTIATE_TEST_SUITE_P(Bytes, LampsIgnore,
                         ::testing::Values(OtherStatusChange{0, 0xFF}, OtherStatusChange{2, 0xFF},
                                           OtherStatusChange{3, 0x2D}, OtherStatusChange{4, 0xFF},
                                           OtherStatusChange{8, 0x2D}, OtherStatusChange{9, 0xFF},
                                           OtherStatusChange{15, 0xFF}, OtherStatusChange{1, 0x02},
                                           OtherStatusChange{1, 0x10}, OtherStatusChange{1, 0x40},
                                           OtherStatusChange{1, 0x80}, OtherStatusChange{1, 0xD2}));

TEST(DisableControls, ClearsMirrorAndLampsAndKeepsTheOtherTexts) {
    CoreRig rig;
    rig.start();
    rig.openLine();
    ASSERT_TRUE(rig.panel.commandControlsEnabled());

    uint8_t* status = rig.controller.statusDataForTest();
    for (int i = 0; i < 16; ++i)
        status[i] = static_cast<uint8_t>(0xA0 + i);
    status[1] = 0x2D;
    rig.controller.showTransportLamps();
    ASSERT_EQ(rig.panel.lamps(), (Lamps{1, 1, 1, 1}));

    rig.panel.xmt.setText("0x20  01  21  ");
    rig.panel.rcv.setText("0x10  01  11    (Ack)");
    rig.panel.roundTrip.setText("3.25 msec");
    rig.panel.portStatus.setText("BVW-40");
    rig.panel.tc.setText("01:02:03:04");
    rig.panel.autoStatus.value = 1;
    rig.controller.switchAutoStatus(rig.panel.autoStatus.value);
    ASSERT_TRUE(rig.controller.autoStatus());
    const int textWrites = rig.panel.xmt.writes + rig.panel.rcv.writes +
                           rig.panel.roundTrip.writes + rig.panel.portStatus.writes;

    rig.controller.disableControls();

    EXPECT_TRUE(rig.panel.commandControlsDisabled());
    EXPECT_EQ(rig.panel.lamps(), (Lamps{0, 0, 0, 0}));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(rig.controller.statusData()[i], 0) << i;
    EXPECT_EQ(rig.panel.tc.text, "--:--:--:--");

    EXPECT_EQ(rig.panel.xmt.text, "0x20  01  21  ");
    EXPECT_EQ(rig.panel.rcv.text, "0x10  01  11    (Ack)");
    EXPECT_EQ(rig.panel.roundTrip.text, "3.25 msec");
    EXPECT_EQ(rig.panel.portStatus.text, "BVW-40");
    EXPECT_EQ(rig.panel.xmt.writes + rig.panel.rcv.writes + rig.panel.roundTrip.writes +
                  rig.panel.portStatus.writes,
              textWrites);
    // Polling stays switched on; only a close stops its timer.
    EXPECT_EQ(rig.panel.autoStatus.value, 1);
    EXPECT_TRUE(rig.controller.autoStatus());
    // The port controls are not command controls.
    EXPECT_TRUE(rig.panel.serialPorts.enabled);
    EXPECT_TRUE(rig.panel.openButton.enabled);
}

TEST(EnableControls, EnablesTheSixAndChangesNothingElse) {
    CoreRig rig;
    rig.start();
    rig.controller.statusDataForTest()[1] = 0x21;
    rig.panel.stop.state = 1;
    rig.panel.tc.setText("--:--:--:--");
    const int lampWrites = rig.panel.lampWrites();
    const int tcWrites = rig.panel.tc.writes;

    rig.controller.enableControls();

    EXPECT_TRUE(rig.panel.commandControlsEnabled());
    EXPECT_EQ(rig.panel.lampWrites(), lampWrites);
    EXPECT_EQ(rig.panel.tc.writes, tcWrites);
    EXPECT_EQ(rig.controller.statusData()[1], 0x21);
}

TEST(PollTimer, RestartLeavesOneTimerWithTheNewPeriodAndTheOldNeverFires) {
    CoreRig rig;
    rig.start();

    rig.controller.startTimer(0.1);
    rig.timers.advance(0.05);
    rig.controller.startTimer(0.3);

    EXPECT_TRUE(rig.controller.timerScheduled());
    EXPECT_EQ(rig.timers.live(), 1);
    EXPECT_DOUBLE_EQ(rig.timers.livePeriod(), 0.3);
    EXPECT_DOUBLE_EQ(rig.controller.timerPeriod(), 0.3);

    // The old timer was due 0.05 s later; the new one 0.3 s after its start.
    EXPECT_EQ(rig.timers.advance(0.29), 0);
    EXPECT_EQ(rig.panel.xmt.writes, 0);
    EXPECT_EQ(rig.timers.advance(0.02), 1);
    // The firing was a poll step: with no line open it reports that.
    EXPECT_EQ(rig.panel.xmt.text, "Serial port not open!");
}

TEST(PollTimer, StopTimerIsHarmlessWithNoTimerAndTwiceInARow) {
    CoreRig rig;
    rig.start();
    rig.controller.stopTimer();
    EXPECT_FALSE(rig.controller.timerScheduled());

    rig.controller.startTimer(0.2);
    rig.controller.stopTimer();
    rig.controller.stopTimer();

    EXPECT_FALSE(rig.controller.timerScheduled());
    EXPECT_EQ(rig.timers.live(), 0);
    EXPECT_EQ(rig.timers.advance(5.0), 0);
    EXPECT_DOUBLE_EQ(rig.controller.timerPeriod(), 0.2);
}

TEST(PollTimer, EveryStartStoresItsPeriod) {
    CoreRig rig;
    rig.start();
    const std::vector<double> periods = {0.01, 0.5, 0.2, 1.5, 0.01};
    for (double period : periods) {
        rig.controller.startTimer(period);
        EXPECT_DOUBLE_EQ(rig.controller.timerPeriod(), period);
        EXPECT_EQ(rig.timers.live(), 1);
        EXPECT_DOUBLE_EQ(rig.timers.livePeriod(), period);
    }
    EXPECT_EQ(rig.timers.periods, periods);
    rig.controller.stopTimer();
    // Stopping keeps the period for the next start.
    EXPECT_DOUBLE_EQ(rig.controller.timerPeriod(), 0.01);
}

TEST(PollTimer, StepsReArmTheOneTimerWithTheStoredPeriod) {
    CoreRig rig;
    rig.start();
    rig.controller.switchAutoStatus(1);
    ASSERT_DOUBLE_EQ(rig.timers.livePeriod(), 0.2);
    for (int step = 1; step <= 3; ++step) {
        EXPECT_EQ(rig.timers.advance(0.2), 1);
        EXPECT_EQ(rig.timers.live(), 1);
        EXPECT_DOUBLE_EQ(rig.timers.livePeriod(), 0.2);
        EXPECT_EQ(rig.timers.scheduled, 1 + step); // the switch, then each step
    }
    EXPECT_EQ(rig.timers.periods, std::vector<double>(4, 0.2));
}

// The timer outlives the controller that drives it (the window's services are
// made first): the controller leaves it stopped and forgets its callback.
TEST(PollTimer, ADestroyedControllerLeavesTheTimerStoppedAndQuiet) {
    FakePollTimer timer;
    FakeClock clock;
    FakeDiagnostics diagnostics;
    RecordingSyscalls syscalls;
    FixedPortFinder finder;
    FakePanel panel;
    FakeReactor reactor;
    {
        SerialController controller(
            ControllerServices{clock, timer, diagnostics, syscalls, finder, reactor});
        controller.connectPanel(panel);
        controller.start();
        controller.startTimer(0.01);
        ASSERT_EQ(timer.live(), 1);
    }
    EXPECT_EQ(timer.live(), 0);
    timer.start(0.01); // even started again, it calls no one
    EXPECT_EQ(timer.advance(0.05), 5);
    EXPECT_EQ(panel.xmt.writes, 0);
}

TEST(ApplicationDelegate, RedrawsOnLaunchAndTouchesNothingElse) {
    CoreRig rig;
    rig.start();

    const int tcWrites = rig.panel.tc.writes;
    const int lampWrites = rig.panel.lampWrites();
    EXPECT_EQ(rig.panel.window.redraws, 0);
    rig.controller.finishStartUp();
    EXPECT_EQ(rig.panel.window.redraws, 1);
    EXPECT_EQ(rig.panel.tc.writes, tcWrites);
    EXPECT_EQ(rig.panel.lampWrites(), lampWrites);
    EXPECT_TRUE(rig.syscalls.calls.empty());
}

TEST(ApplicationDelegate, TerminationClosesAnOpenLine) {
    CoreRig rig;
    rig.start();
    rig.openLine();
    rig.controller.shutDown();
    EXPECT_EQ(rig.controller.fileDescriptor(), -1);
    EXPECT_EQ(std::count(rig.syscalls.calls.begin(), rig.syscalls.calls.end(), "close"), 1);
    EXPECT_TRUE(rig.panel.commandControlsDisabled());
}

} // namespace
} // namespace deckhand::test
