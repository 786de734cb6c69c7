// SPDX-License-Identifier: MIT
// The driver's low-latency flag on a real pseudo-terminal with the emulated
// deck: the pseudo-terminal has no such flag, which is no error and says
// nothing; a driver that has it (stood in for at the seam) gets it on open
// and back as it was on close, while the exchanges go on as ever.
#include "line_fixture.h"
#include "protocol/format.h"
#include "support/deck_on_pty.h"

#include <gtest/gtest.h>

#include <linux/serial.h>
#include <sys/ioctl.h>

namespace deckhand::test {
namespace {

class LowLatencyLine : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(deck.ok()); }
    DeckOnPty deck;
};

TEST_F(LowLatencyLine, APseudoTerminalRefusesItAndTheOpenSaysNothingMore) {
    // What the device itself answers, so the test says which case it covers.
    struct serial_struct info {};
    const int probe = openRawLine(deck.path());
    ASSERT_GE(probe, 0);
    const bool refused = ::ioctl(probe, TIOCGSERIAL, &info) == -1;
    ::close(probe);
    ASSERT_TRUE(refused) << "this pseudo-terminal has serial settings";

    ControllerRig rig({deck.path()});
    rig.controller.toggleLine();
    const int fd = rig.controller.fileDescriptor();
    ASSERT_GE(fd, 0);

    EXPECT_EQ(rig.syscalls.serialGets, 1);
    EXPECT_TRUE(rig.syscalls.serialSets.empty());
    // The open's lines and nothing else; the last one depends on whether
    // this pseudo-terminal has modem lines.
    const std::vector<std::string> log = rig.takeLog();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 3),
              (std::vector<std::string>{format("Opened fd = %d\n", fd),
                                        "Input baud rate changed to 38400\n",
                                        "Output baud rate changed to 38400\n"}));
    for (size_t i = 3; i < log.size(); ++i)
        EXPECT_EQ(log[i].rfind("Error getting handshake lines ", 0), 0u) << log[i];
    EXPECT_LE(log.size(), 4u);
    EXPECT_EQ(rig.panel.statusBar.writes, 0);

    rig.controller.toggleLine();
    EXPECT_EQ(rig.controller.fileDescriptor(), -1);
    EXPECT_EQ(rig.syscalls.serialGets, 1);
    EXPECT_TRUE(rig.syscalls.serialSets.empty());
}

TEST_F(LowLatencyLine, ADriverThatHasItGetsItForTheLinesLifeOnly) {
    const struct {
        const char* name;
        int before;
        int setError;
        std::vector<int> sets; // open's, then close's
        int after;
    } cases[] = {
        {"accepted",
         ASYNC_SPD_HI,
         0,
         {ASYNC_SPD_HI | ASYNC_LOW_LATENCY, ASYNC_SPD_HI},
         ASYNC_SPD_HI},
        {"already on", ASYNC_LOW_LATENCY, 0, {}, ASYNC_LOW_LATENCY},
        {"refused", 0, EPERM, {ASYNC_LOW_LATENCY}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerRig rig({deck.path()});
        rig.syscalls.serialFlags = c.before;
        rig.syscalls.serialSetError = c.setError;
        rig.controller.toggleLine();
        ASSERT_GE(rig.controller.fileDescriptor(), 0);

        // The line works as ever: the deck answers a play.
        deck.clearTrace();
        rig.controller.issueCommand(Transport::Play);
        rig.settle();
        EXPECT_TRUE(deck.waitForCommands(1));
        EXPECT_EQ(rig.panel.rcv.text, "0x10  01  11    (Ack)");

        rig.controller.toggleLine();
        EXPECT_EQ(rig.controller.fileDescriptor(), -1);
        EXPECT_EQ(rig.syscalls.serialSets, c.sets);
        EXPECT_EQ(rig.syscalls.serialFlags, c.after);
        EXPECT_EQ(rig.panel.statusBar.writes, 0);
    }
}

} // namespace
} // namespace deckhand::test
