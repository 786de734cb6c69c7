// SPDX-License-Identifier: MIT
// The command action over a real pseudo-terminal with the emulated deck: what
// it shows, what it logs, the two times it measures and the lamps it sets.
#include "app/serial_controller.h"
#include "protocol/messages.h"
#include "serial/syscalls.h"
#include "support/deck_on_pty.h"
#include "support/fakes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <utility>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace deckhand::test {
namespace {

using emulator::DeckOptions;
using ::testing::ElementsAre;

// A controller wired to fakes, with the deck's pseudo-terminal as its one port.
struct CommandRig : WithDeck, ControllerOnFakes<Syscalls> {
    // Base classes are built in the order they are listed, so the deck is constructed before
    // deckPort() is evaluated for the controller's port list. Swapping the two bases would break
    // that order.
    explicit CommandRig(DeckOptions options = {})
        : WithDeck(std::move(options)), ControllerOnFakes(deckPort()) {
        // Without a script the clock moves on 1 ms at each reading, so a wait measured by it still
        // comes to an end.
        clock.step = 1000;
        controller.start();
    }
    // A destructor's body runs before the bases are destroyed, so the controller lets go of the
    // line while the deck and the fakes still exist.
    ~CommandRig() { controller.shutDown(); }

    // Toggles the line, so call it once on a closed line; a second call would close it again. The
    // log is emptied so that tests can compare it whole against the lines of their own action.
    // False means no descriptor was obtained.
    bool open() {
        controller.toggleLine();
        diagnostics.logLines.clear();
        return controller.fileDescriptor() >= 0;
    }

    // The commands the deck has taken off the line, once `count` have come.
    std::vector<std::vector<uint8_t>> received(size_t count) const { return deck.commands(count); }

    // Takes the lamps in the order stop, play, rewind, fast forward, and needs at least four
    // entries since the index is not checked. The write counts go back to zero, so later counts
    // leave out this setup.
    void setLamps(const std::vector<int>& on) {
        FakeTransportButton* buttons[] = {&panel.stop, &panel.play, &panel.rewind, &panel.fastfwd};
        for (size_t i = 0; i < 4; ++i) {
            buttons[i]->state = on[i];
            buttons[i]->stateWrites = 0;
        }
    }
};

std::vector<uint8_t> bytesOf(Bytes message) {
    return {message.begin(), message.end()};
}

// Readings for one action: the start, the sent time, then `receptionReadings`
// readings of the reception at the stop time. Past the script the clock
// jumps a second a reading, so a reception that goes on longer meets its
// deadline instead of hanging.
void scriptAction(FakeClock& clock, uint64_t start, uint64_t xmitUs, uint64_t roundTripUs,
                  int receptionReadings = 8) {
    // With a start of 1'000'000, a send of 500 and a round trip of 1065, the script reads
    // 1'000'000, then 1'000'500, then 1'001'065 eight times.
    clock.script = {start, start + xmitUs};
    for (int i = 0; i < receptionReadings; ++i)
        clock.script.push_back(start + roundTripUs);
    clock.step = 1'000'000;
}

struct TimingCase {
    const char* name;
    // Absolute clock time in microseconds. PastThirtyTwoBits starts at 2^32 + 256, so a start cut
    // down to 32 bits would come back as 256 and fail the comparison.
    uint64_t start;
    uint64_t xmitUs;
    // Counted from the start, not from the end of the send, so it includes xmitUs: ShortSend sends
    // for 500 of its 1065 us.
    uint64_t roundTripUs;
    const char* xmitLine;
    // The log rounds to one decimal and the panel to two: 12345 us is logged as 12.3 and shown as
    // 12.35.
    const char* durationLine;
    const char* shown;
};

void PrintTo(const TimingCase& c, std::ostream* os) {
    *os << c.name;
}

class CommandTiming : public ::testing::TestWithParam<TimingCase> {};

TEST_P(CommandTiming, LogsAndShowsBothTimesFromOneStartReading) {
    const TimingCase& c = GetParam();
    CommandRig rig;
    ASSERT_TRUE(rig.deck.ok());
    ASSERT_TRUE(rig.open());

    // Scripted only after the line is open, so that no reading taken while opening can use up the
    // script.
    scriptAction(rig.clock, c.start, c.xmitUs, c.roundTripUs);
    // issueCommand may return with the exchange still in flight; settle() sees it through, and the
    // checks must wait for that.
    rig.controller.issueCommand(rig.panel.play.transport);
    rig.settle();

    EXPECT_EQ(rig.controller.startTime(), c.start);
    EXPECT_EQ(rig.controller.stopTime(), c.start + c.roundTripUs);
    // Matches the whole log, so the transmit line must come first and no third line may appear.
    EXPECT_THAT(rig.diagnostics.logLines, ElementsAre(c.xmitLine, c.durationLine));
    EXPECT_EQ(rig.panel.roundTrip.text, c.shown);
    EXPECT_EQ(rig.panel.rcv.text, "0x10  01  11    (Ack)");
}

// 1065 us: the round trip is divided in single precision (1.0650001, so 1.1
// and 1.07), the transmit time in double precision (1.0649999, so 1.06).
INSTANTIATE_TEST_SUITE_P(
    Times, CommandTiming,
    ::testing::Values(TimingCase{"SameSpan", 1'000'000, 1065, 1065, "Xmit time = 1.06 msec\n",
                                 "duration = 1.1 msec\n", "1.07 msec"},
                      TimingCase{"ShortSend", 1'000'000, 500, 1065, "Xmit time = 0.50 msec\n",
                                 "duration = 1.1 msec\n", "1.07 msec"},
                      TimingCase{"LongWait", 7'000'000, 250, 12345, "Xmit time = 0.25 msec\n",
                                 "duration = 12.3 msec\n", "12.35 msec"},
                      TimingCase{"PastThirtyTwoBits", 0x1'0000'0100ULL, 2000, 250'000,
                                 "Xmit time = 2.00 msec\n", "duration = 250.0 msec\n",
                                 "250.00 msec"}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailedReceptionCase {
    const char* name;
    DeckOptions options;
    std::vector<std::string> logTail; // after the transmit line
    // Text expected afterwards. The test puts "BVW-40" there first, so a case that expects
    // "BVW-40" checks that the failure left the status alone.
    const char* portStatus;
};

void PrintTo(const FailedReceptionCase& c, std::ostream* os) {
    *os << c.name;
}

class FailedReception : public ::testing::TestWithParam<FailedReceptionCase> {};

TEST_P(FailedReception, ShowsDashesAndLogsOnlyTheTransmitTime) {
    const FailedReceptionCase& c = GetParam();
    CommandRig rig(c.options);
    ASSERT_TRUE(rig.deck.ok());
    ASSERT_TRUE(rig.open());
    // Known texts in all three fields show what a failure touches: the old reply must stay, the
    // old round trip must give way to dashes, and the port status changes only for a deck that
    // sends nothing.
    rig.panel.rcv.setText("earlier reply");
    rig.panel.roundTrip.setText("3.00 msec");
    rig.panel.portStatus.setText("BVW-40");

    // With two reception readings in place of eight the script runs out early, and the one second
    // jumps then carry the clock past the half second deadline.
    scriptAction(rig.clock, 2'000'000, 1065, 1065, 2);
    rig.controller.issueCommand(rig.panel.play.transport);
    rig.settle();

    std::vector<std::string> expected = {"Xmit time = 1.06 msec\n"};
    expected.insert(expected.end(), c.logTail.begin(), c.logTail.end());
    EXPECT_EQ(rig.diagnostics.logLines, expected);
    EXPECT_EQ(rig.panel.roundTrip.text, "--");
    EXPECT_EQ(rig.panel.rcv.text, "earlier reply");
    EXPECT_EQ(rig.panel.portStatus.text, c.portStatus);
    // The command did reach the deck, so the failure under test lies in the reception alone.
    EXPECT_THAT(rig.received(1), ElementsAre(bytesOf(kPlayMsg)));
}

DeckOptions silentDeck() {
    DeckOptions options;
    options.silent = true;
    return options;
}

// The deck stops after this many bytes of a reply. With 2, the three-byte acknowledge lacks its
// last byte, which gives the logged "tried to get 3 bytes, but only got 2".
DeckOptions truncatingDeck(size_t bytes) {
    DeckOptions options;
    options.truncate = bytes;
    return options;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, FailedReception,
    ::testing::Values(FailedReceptionCase{"Silent", silentDeck(), {}, "No VTR detected"},
                      FailedReceptionCase{
                          "Truncated",
                          truncatingDeck(2),
                          {"receiveMessage: tried to get 3 bytes, but only got 2\n"},
                          "BVW-40"}),
    [](const auto& info) { return std::string(info.param.name); });

// The line is never opened here. The click still lights its lamp and takes its time readings,
// while both hex fields carry the error text and no duration is logged.
TEST(CommandAction, WithNoLineOpenStillLogsTheTransmitTime) {
    CommandRig rig;
    rig.diagnostics.logLines.clear(); // the port list's lines
    scriptAction(rig.clock, 3'000'000, 1065, 1065);
    rig.controller.issueCommand(rig.panel.stop.transport);
    rig.settle();

    EXPECT_EQ(rig.panel.xmt.text, "Serial port not open!");
    EXPECT_EQ(rig.panel.rcv.text, "Serial port not open!");
    EXPECT_EQ(rig.panel.roundTrip.text, "--");
    EXPECT_THAT(rig.diagnostics.logLines, ElementsAre("Xmit time = 1.06 msec\n"));
    EXPECT_THAT(rig.panel.lamps(), ElementsAre(1, 0, 0, 0));
}

struct TransportCase {
    const char* name;
    // Matched against the buttons' myTag to find the one to click; the command itself then comes
    // from that button's transport.
    int tag;
    std::vector<uint8_t> message;
    std::vector<int> lamps; // stop, play, rewind, fast forward
    const char* xmt;
};

void PrintTo(const TransportCase& c, std::ostream* os) {
    *os << c.name;
}

class TransportClick : public ::testing::TestWithParam<TransportCase> {};

TEST_P(TransportClick, LightsOnlyTheClickedButton) {
    const TransportCase& c = GetParam();
    CommandRig rig;
    ASSERT_TRUE(rig.deck.ok());
    ASSERT_TRUE(rig.open());
    // All four lamps start lit, so the click has to put out the other three and not merely light
    // its own.
    rig.setLamps({1, 1, 1, 1});

    FakeTransportButton* buttons[] = {&rig.panel.stop, &rig.panel.play, &rig.panel.rewind,
                                      &rig.panel.fastfwd};
    FakeTransportButton* clicked = nullptr;
    for (FakeTransportButton* b : buttons)
        if (b->myTag == c.tag) clicked = b;
    // A tag that matches no button stops the test here, before the null pointer is used.
    ASSERT_NE(clicked, nullptr);
    rig.controller.issueCommand(clicked->transport);
    rig.settle();

    EXPECT_EQ(rig.panel.lamps(), c.lamps);
    EXPECT_EQ(rig.panel.xmt.text, c.xmt);
    EXPECT_EQ(rig.panel.rcv.text, "0x10  01  11    (Ack)");
    EXPECT_THAT(rig.received(1), ElementsAre(c.message));
}

// The last byte of each message is the sum of the two before it, as in 0x20 + 0x10 = 0x30 for fast
// forward.
INSTANTIATE_TEST_SUITE_P(
    Buttons, TransportClick,
    ::testing::Values(
        TransportCase{"Stop", 3, bytesOf(kStopMsg), {1, 0, 0, 0}, "0x20  00  20  "},
        TransportCase{"Play", 4, bytesOf(kPlayMsg), {0, 1, 0, 0}, "0x20  01  21  "},
        TransportCase{"Rewind", 8, bytesOf(kRewindMsg), {0, 0, 1, 0}, "0x20  20  40  "},
        TransportCase{"FastForward", 7, bytesOf(kFastFwdMsg), {0, 0, 0, 1}, "0x20  10  30  "}),
    [](const auto& info) { return std::string(info.param.name); });

struct PopUpCase {
    const char* name;
    int tag;
    std::vector<uint8_t> message;
    // Only the start of the reply is compared, so a row can leave out the data bytes that follow,
    // as the time sense row does.
    const char* rcv;
};

void PrintTo(const PopUpCase& c, std::ostream* os) {
    *os << c.name;
}

class PopUpChoice : public ::testing::TestWithParam<PopUpCase> {};

TEST_P(PopUpChoice, SendsTheItemsCommandAndLeavesTheLamps) {
    const PopUpCase& c = GetParam();
    CommandRig rig;
    ASSERT_TRUE(rig.deck.ok());
    ASSERT_TRUE(rig.open());
    // A mixed pattern shows a lamp wrongly lit as well as one wrongly put out.
    rig.setLamps({1, 0, 1, 0});

    rig.panel.commands.choose(c.tag);
    rig.controller.issueCommand(rig.panel.commands.selectedTag());
    rig.settle();

    EXPECT_THAT(rig.panel.lamps(), ElementsAre(1, 0, 1, 0));
    // Comparing states would miss a lamp rewritten with the value it already had; the write count
    // does not.
    EXPECT_EQ(rig.panel.lampWrites(), 0);
    EXPECT_THAT(rig.received(1), ElementsAre(c.message));
    EXPECT_EQ(rig.panel.rcv.text.substr(0, std::string(c.rcv).size()), c.rcv);
    EXPECT_NE(rig.panel.roundTrip.text, "--");
}

// Play from the pop-up runs the deck, yet only a status reply moves a lamp.
INSTANTIATE_TEST_SUITE_P(
    Items, PopUpChoice,
    ::testing::Values(PopUpCase{"DeviceType", 0, bytesOf(kDeviceTypeRequestMsg), "0x12  11  "},
                      PopUpCase{"Stop", 3, bytesOf(kStopMsg), "0x10  01  11    (Ack)"},
                      PopUpCase{"Play", 4, bytesOf(kPlayMsg), "0x10  01  11    (Ack)"},
                      PopUpCase{"TimeSense", 9, bytesOf(kCurrTimeSenseLTCMsg), "0x74  04  "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandAction, PopUpWithNothingSelectedSendsNothing) {
    CommandRig rig(silentDeck());
    ASSERT_TRUE(rig.deck.ok());
    ASSERT_TRUE(rig.open());
    rig.setLamps({0, 1, 0, 0});
    // With no item selected the tag is -1, which issueCommand turns down as an invalid index.
    rig.panel.commands.selectItem(-1);

    rig.controller.issueCommand(rig.panel.commands.selectedTag());
    rig.settle();

    EXPECT_EQ(rig.panel.xmt.text, "Invalid command index: -1\n");
    EXPECT_EQ(rig.panel.roundTrip.text, "--");
    EXPECT_THAT(rig.panel.lamps(), ElementsAre(0, 1, 0, 0));

    // Had anything been written, the deck would have taken it off the line
    // before the next command.
    rig.panel.commands.choose(kStopIndex);
    rig.controller.issueCommand(rig.panel.commands.selectedTag());
    rig.settle();
    EXPECT_THAT(rig.received(1), ElementsAre(bytesOf(kStopMsg)));
}

// Covers the two ways a lamp is set: first by the click on Play, then by the deck's answer to a
// status request.
TEST(CommandAction, PlayThenStatusSenseLightsThePlayLamp) {
    CommandRig rig;
    ASSERT_TRUE(rig.deck.ok());
    ASSERT_TRUE(rig.open());

    rig.controller.issueCommand(rig.panel.play.transport);
    rig.settle();
    ASSERT_EQ(rig.panel.rcv.text, "0x10  01  11    (Ack)");
    EXPECT_THAT(rig.panel.lamps(), ElementsAre(0, 1, 0, 0));

    // Stale lamps: only decoding the status reply can put them right.
    rig.setLamps({1, 0, 1, 1});
    // Sent through the pop-up because a pop-up choice writes no lamp itself, so any change has to
    // come from the reply.
    rig.panel.commands.choose(kStatusSenseIndex);
    rig.controller.issueCommand(rig.panel.commands.selectedTag());
    rig.settle();

    EXPECT_EQ(rig.panel.xmt.text, "0x61  20  09  8a  ");
    EXPECT_EQ(rig.panel.rcv.text.substr(0, 10), "0x79  20  ");
    // The second status byte reads 0x01 while the deck plays, and the lamps checked next must
    // agree with it.
    EXPECT_EQ(rig.controller.statusData()[1], 0x01);
    EXPECT_THAT(rig.panel.lamps(), ElementsAre(0, 1, 0, 0));
    // The deck took exactly these two commands in this order, so the controller added no status
    // request of its own.
    EXPECT_THAT(rig.received(2), ElementsAre(bytesOf(kPlayMsg), bytesOf(kStatusSenseMsg)));
}

} // namespace
} // namespace deckhand::test
