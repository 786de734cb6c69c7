// SPDX-License-Identifier: MIT
// A port monitor's news about the open line on a real pseudo-terminal with
// the emulated deck: the line is known by the device node its path led to.
#include "line_fixture.h"
#include "protocol/format.h"
#include "support/deck_on_pty.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace deckhand::test {
namespace {

// The deck's line opened through a link of its own, as /dev/serial/by-id/...
// leads to /dev/ttyUSB0.
class HotplugLine : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(deck.ok());
        char dir[] = "/tmp/deckhand-hotplug-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        linkDir = dir;
        link = linkDir + "/usb-Deck";
        ASSERT_EQ(::symlink(deck.path().c_str(), link.c_str()), 0);
    }
    void TearDown() override {
        if (!linkDir.empty()) std::filesystem::remove_all(linkDir);
    }
    DeckOnPty deck;
    std::string linkDir;
    std::string link;
};

TEST_F(HotplugLine, TheDeviceNodeBehindTheOpenLinkGoingClosesTheLineAsLost) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"the node", true}, {"the link", true}, {"another node", false}};
    for (const auto& [which, closes] : cases) {
        SCOPED_TRACE(which);
        ControllerRig rig({link});
        rig.controller.toggleLine();
        const int fd = rig.controller.fileDescriptor();
        ASSERT_GE(fd, 0);
        rig.takeLog();

        const std::string gone = std::string(which) == "the node"   ? deck.path()
                                 : std::string(which) == "the link" ? link
                                                                    : "/dev/ttyUSB7";
        rig.controller.portsChanged({{PortChange::Removed, gone}});

        if (closes) {
            EXPECT_EQ(rig.controller.fileDescriptor(), -1);
            EXPECT_EQ(rig.panel.statusBar.text,
                      "Line lost: " + link + " - No such device (device unplugged?)");
            EXPECT_EQ(rig.takeLog(), (std::vector<std::string>{"Port removed: " + gone + "\n",
                                                               format("Closing fd = %d\n", fd)}));
            EXPECT_EQ(rig.syscalls.count(SeamSyscalls::Close), 1);
        } else {
            EXPECT_EQ(rig.controller.fileDescriptor(), fd);
            EXPECT_EQ(rig.panel.statusBar.writes, 0);
            EXPECT_TRUE(rig.takeLog().empty());
            deck.clearTrace();
            rig.controller.issueCommand(Transport::Stop);
            rig.settle();
            EXPECT_TRUE(deck.waitForCommands(1));
        }
    }
}

} // namespace
} // namespace deckhand::test
