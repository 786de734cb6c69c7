// SPDX-License-Identifier: MIT
// The controller on fakes when the line's device goes away: closed once, told, not re-opened.
#include "app/serial_controller.h"
#include "support/fakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace deckhand::test {
namespace {

// Polling every 10 ms on an in-memory line at /dev/ttyUSB0.
struct LossRig : ControllerOnFakes<RecordingSyscalls> {
    LossRig() : ControllerOnFakes(std::vector<std::optional<std::string>>{"/dev/ttyUSB0"}) {
        controller.start();
        panel.autoStatus.value = 1;
        controller.switchAutoStatus(1);
        syscalls.openFd = 7;
        controller.toggleLine();
        diagnostics.logLines.clear();
        syscalls.calls.clear();
    }
    int count(const char* call) const {
        return static_cast<int>(std::count(syscalls.calls.begin(), syscalls.calls.end(), call));
    }
};

TEST(LineLoss, AWriteFailingWithENXIOClosesTheLineOnceAndSaysWhy) {
    LossRig rig;
    ASSERT_EQ(rig.controller.fileDescriptor(), 7);
    ASSERT_EQ(rig.timers.advance(0.02), 2);
    EXPECT_EQ(rig.panel.statusBar.writes, 0);
    rig.syscalls.calls.clear();

    rig.syscalls.writeError = ENXIO;
    EXPECT_EQ(rig.timers.advance(0.5), 1);

    // The third step asks for the time code: four bytes.
    EXPECT_EQ(rig.diagnostics.logLines,
              (std::vector<std::string>{"Tried to send 4 bytes, write() returned -1\n",
                                        "Closing fd = 7\n"}));
    EXPECT_EQ(rig.controller.fileDescriptor(), -1);
    EXPECT_TRUE(rig.controller.lineLost());
    EXPECT_FALSE(rig.controller.timerScheduled());
    EXPECT_FALSE(rig.controller.reopenPort());
    EXPECT_TRUE(rig.panel.commandControlsDisabled());
    EXPECT_EQ(rig.panel.statusBar.text,
              "Line lost: /dev/ttyUSB0 - No such device or address (device unplugged?)");
    EXPECT_EQ(rig.panel.statusBar.writes, 1);
    EXPECT_EQ(rig.count("write"), 1);
    EXPECT_EQ(rig.count("close"), 1);

    const size_t calls = rig.syscalls.calls.size();
    EXPECT_EQ(rig.timers.advance(10.0), 0);
    EXPECT_EQ(rig.syscalls.calls.size(), calls);
    EXPECT_EQ(rig.diagnostics.logLines.size(), 2u);

    // Nothing re-opens it when the application comes back to the front.
    rig.controller.releaseLine();
    rig.controller.reclaimLine();
    EXPECT_EQ(rig.controller.fileDescriptor(), -1);
    EXPECT_EQ(rig.syscalls.calls.size(), calls);
}

TEST(LineLoss, AHangUpSeenOnlyByPollIsReportedAsOne) {
    LossRig rig;
    rig.syscalls.hungUp = true; // writes still go, reads come back empty at once
    EXPECT_EQ(rig.timers.advance(0.05), 1);

    EXPECT_EQ(rig.panel.portStatus.text, "No VTR detected");
    EXPECT_EQ(rig.diagnostics.logLines, (std::vector<std::string>{"Closing fd = 7\n"}));
    EXPECT_EQ(rig.panel.statusBar.text, "Line lost: /dev/ttyUSB0 - hung up (device unplugged?)");
    EXPECT_EQ(rig.controller.fileDescriptor(), -1);
}

TEST(LineLoss, AQuietLineThatHasNotHungUpKeepsPolling) {
    LossRig rig;
    for (int step = 0; step < 10; ++step)
        ASSERT_EQ(rig.timers.advance(0.01), 1);
    EXPECT_EQ(rig.controller.fileDescriptor(), 7);
    EXPECT_TRUE(rig.controller.timerScheduled());
    EXPECT_FALSE(rig.controller.lineLost());
    EXPECT_EQ(rig.panel.statusBar.writes, 0);
    EXPECT_TRUE(rig.diagnostics.logLines.empty());
}

TEST(LineLoss, TheNextGoodOpenClearsTheMessageAndPollingResumes) {
    LossRig rig;
    rig.syscalls.writeError = EIO;
    ASSERT_EQ(rig.timers.advance(0.05), 1);
    ASSERT_EQ(rig.controller.fileDescriptor(), -1);
    ASSERT_EQ(rig.panel.statusBar.text,
              "Line lost: /dev/ttyUSB0 - Input/output error (device unplugged?)");

    rig.syscalls.writeError = 0;
    rig.controller.toggleLine();
    EXPECT_EQ(rig.controller.fileDescriptor(), 7);
    EXPECT_FALSE(rig.controller.lineLost());
    EXPECT_EQ(rig.panel.statusBar.text, "");
    EXPECT_EQ(rig.panel.statusBar.writes, 2);
    EXPECT_EQ(rig.timers.livePeriod(), 0.01);
    EXPECT_EQ(rig.timers.advance(0.05), 5);

    // A later ordinary close and open leave the status bar alone.
    rig.controller.toggleLine();
    rig.controller.toggleLine();
    EXPECT_EQ(rig.panel.statusBar.writes, 2);
}

TEST(LineLoss, ACommandActionClosesTheLineAfterShowingItsExchange) {
    LossRig rig;
    rig.controller.switchAutoStatus(0);
    rig.syscalls.writeError = ENODEV;
    rig.controller.issueCommand(Transport::Stop);
    rig.settle();

    ASSERT_EQ(rig.diagnostics.logLines.size(), 3u);
    EXPECT_EQ(rig.diagnostics.logLines[0], "Tried to send 3 bytes, write() returned -1\n");
    EXPECT_EQ(rig.diagnostics.logLines[1].rfind("Xmit time = ", 0), 0u);
    EXPECT_EQ(rig.diagnostics.logLines[2], "Closing fd = 7\n");
    EXPECT_EQ(rig.panel.xmt.text, "0x20  00  20  ");
    EXPECT_EQ(rig.panel.roundTrip.text, "--");
    EXPECT_EQ(rig.panel.portStatus.text, "No VTR detected");
    EXPECT_EQ(rig.panel.statusBar.text,
              "Line lost: /dev/ttyUSB0 - No such device (device unplugged?)");
    EXPECT_EQ(rig.controller.fileDescriptor(), -1);
}

} // namespace
} // namespace deckhand::test
