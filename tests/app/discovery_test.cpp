// SPDX-License-Identifier: MIT
// Listing ports at start-up and on a rescan, with finders that fail a chosen step.
#include "app/serial_controller.h"
#include "serial/port_finder.h"
#include "support/fakes.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace deckhand::test {
namespace {

using Paths = std::vector<std::optional<std::string>>;

// An enumeration that offers `ports` in order, or fails the step it is told
// to fail with the code it is given. It counts calls and freed iterators.
class ScriptedPortFinder : public PortFinder {
public:
    int createContext() override {
        ++contextCalls;
        return failing == Context ? failure : 0;
    }
    int addMatch() override {
        ++matchCalls;
        return failing == Match ? failure : 0;
    }
    int scan(std::unique_ptr<PortIterator>& iterator) override {
        ++scanCalls;
        if (failing == Scan) return failure;
        iterator = std::make_unique<Iterator>(ports, iteratorsFreed);
        return 0;
    }
    const char* stepName(Step step) const override {
        static const char* const names[] = {"udev_new", "udev_enumerate_add_match_subsystem",
                                            "udev_enumerate_scan_devices"};
        return names[step];
    }

    Paths ports;
    std::optional<Step> failing;
    int failure = 0;
    int contextCalls = 0, matchCalls = 0, scanCalls = 0;
    int iteratorsFreed = 0;

private:
    class Iterator : public PortIterator {
    public:
        Iterator(Paths paths, int& freed) : m_paths(std::move(paths)), m_freed(freed) {}
        ~Iterator() override { ++m_freed; }
        bool next(std::optional<std::string>& path) override {
            if (m_next >= m_paths.size()) return false;
            path = m_paths[m_next++];
            return true;
        }

    private:
        Paths m_paths;
        int& m_freed;
        size_t m_next = 0;
    };
};

struct DiscoveryRig : ControllerOnFakes<RecordingSyscalls, ScriptedPortFinder> {
    explicit DiscoveryRig(Paths ports) { finder.ports = std::move(ports); }

    std::vector<std::string> titles() const {
        std::vector<std::string> t;
        for (const auto& item : panel.serialPorts.items)
            t.push_back(item.title);
        return t;
    }
    std::vector<int> tags() const {
        std::vector<int> t;
        for (const auto& item : panel.serialPorts.items)
            t.push_back(item.tag);
        return t;
    }
    // Choose a port by its tag, as the operator does with the pop-up.
    void choose(int tag) {
        panel.serialPorts.choose(tag);
        controller.choosePort(panel.serialPorts.selectedTag());
        ASSERT_EQ(controller.currentPortIndex(), tag);
    }
};

TEST(Discovery, ThreePortsAreListedInOrderWithTagsAndLogLines) {
    DiscoveryRig rig({"/dev/ttyUSB0", "/dev/ttyS1", "/dev/ttyACM2"});
    rig.controller.start();

    EXPECT_EQ(rig.controller.portNames(),
              (std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyS1", "/dev/ttyACM2"}));
    EXPECT_EQ(rig.titles(), (std::vector<std::string>{"USB0", "S1", "ACM2"}));
    EXPECT_EQ(rig.tags(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(rig.panel.serialPorts.selected, 0);
    EXPECT_TRUE(rig.panel.serialPorts.enabled);
    EXPECT_TRUE(rig.panel.openButton.enabled);
    EXPECT_EQ(rig.diagnostics.logLines,
              (std::vector<std::string>{"BSD Path 0: /dev/ttyUSB0\n", "BSD Path 1: /dev/ttyS1\n",
                                        "BSD Path 2: /dev/ttyACM2\n"}));
    EXPECT_TRUE(rig.diagnostics.outLines.empty());
    EXPECT_EQ(rig.controller.currentPortIndex(), 0);
    EXPECT_TRUE(rig.panel.commandControlsDisabled());
    EXPECT_EQ(rig.finder.iteratorsFreed, 1);
    EXPECT_TRUE(rig.syscalls.calls.empty());
}

TEST(Discovery, APortWithoutPathIsLeftOutOfListLogAndNumbering) {
    DiscoveryRig rig({"/dev/ttyUSB0", std::nullopt, "/dev/ttyUSB2"});
    rig.controller.start();

    EXPECT_EQ(rig.controller.portNames(),
              (std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyUSB2"}));
    EXPECT_EQ(rig.titles(), (std::vector<std::string>{"USB0", "USB2"}));
    EXPECT_EQ(rig.tags(), (std::vector<int>{0, 1}));
    EXPECT_EQ(rig.diagnostics.logLines, (std::vector<std::string>{"BSD Path 0: /dev/ttyUSB0\n",
                                                                  "BSD Path 1: /dev/ttyUSB2\n"}));
}

TEST(Discovery, NoPortEmptiesAndDisablesThePortControls) {
    DiscoveryRig rig({"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2"});
    rig.controller.start();
    rig.choose(2);
    rig.diagnostics.logLines.clear();

    rig.finder.ports = {};
    rig.controller.listPortsAtStart();

    EXPECT_TRUE(rig.panel.serialPorts.items.empty());
    EXPECT_FALSE(rig.panel.serialPorts.enabled);
    EXPECT_FALSE(rig.panel.openButton.enabled);
    EXPECT_TRUE(rig.diagnostics.logLines.empty());
    EXPECT_TRUE(rig.diagnostics.outLines.empty());
    EXPECT_EQ(rig.controller.currentPortIndex(), 2);
    EXPECT_TRUE(rig.controller.portNames().empty());
    EXPECT_TRUE(rig.panel.commandControlsDisabled());
    EXPECT_EQ(rig.finder.iteratorsFreed, 2);
}

TEST(Discovery, NoPortAtStartUpClearsWhatTheWindowHadInThePopUp) {
    DiscoveryRig rig({std::nullopt, std::nullopt});
    rig.panel.serialPorts.addItem("Item 1");
    rig.panel.serialPorts.selectItem(0);
    rig.controller.start();

    EXPECT_TRUE(rig.panel.serialPorts.items.empty());
    EXPECT_FALSE(rig.panel.serialPorts.enabled);
    EXPECT_FALSE(rig.panel.openButton.enabled);
    EXPECT_TRUE(rig.diagnostics.logLines.empty());
    EXPECT_EQ(rig.controller.currentPortIndex(), 0);
}

struct FailureCase {
    PortFinder::Step step;
    int code;
    const char* line;
    int calls; // steps run, the failing one included
};

std::string stepLabel(PortFinder::Step step) {
    switch (step) {
    case PortFinder::Context: return "Context";
    case PortFinder::Match: return "Match";
    case PortFinder::Scan: return "Scan";
    }
    return "Unknown";
}

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << stepLabel(c.step);
}

class DiscoveryFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(DiscoveryFailure, AtStartUpReportsOneLineAndDisablesThePortControls) {
    const FailureCase& failure = GetParam();
    DiscoveryRig rig({"/dev/ttyUSB0"});
    rig.finder.failing = failure.step;
    rig.finder.failure = failure.code;
    // Items the window came with stay as they are.
    rig.panel.serialPorts.addItem("Item 1");
    rig.panel.serialPorts.setLastItemTag(5);
    rig.panel.serialPorts.selectItem(0);

    rig.controller.start();

    EXPECT_EQ(rig.diagnostics.outLines, (std::vector<std::string>{failure.line}));
    EXPECT_TRUE(rig.diagnostics.logLines.empty());
    EXPECT_FALSE(rig.panel.serialPorts.enabled);
    EXPECT_FALSE(rig.panel.openButton.enabled);
    ASSERT_EQ(rig.panel.serialPorts.items.size(), 1u);
    EXPECT_EQ(rig.panel.serialPorts.items[0].title, "Item 1");
    EXPECT_EQ(rig.panel.serialPorts.items[0].tag, 5);
    EXPECT_EQ(rig.panel.serialPorts.selected, 0);
    EXPECT_TRUE(rig.controller.portNames().empty());
    EXPECT_TRUE(rig.panel.commandControlsDisabled());
    EXPECT_EQ(rig.panel.tc.text, "--:--:--:--");
    EXPECT_EQ(rig.finder.contextCalls + rig.finder.matchCalls + rig.finder.scanCalls,
              failure.calls);
    EXPECT_EQ(rig.finder.iteratorsFreed, 0);

    // With no port list, the open button opens nothing.
    rig.controller.toggleLine();
    EXPECT_EQ(rig.controller.fileDescriptor(), -1);
    EXPECT_TRUE(rig.syscalls.calls.empty());
}

TEST_P(DiscoveryFailure, LaterKeepsThePortListItHad) {
    const FailureCase& failure = GetParam();
    DiscoveryRig rig({"/dev/ttyUSB0", "/dev/ttyUSB1"});
    rig.controller.start();
    rig.finder.failing = failure.step;
    rig.finder.failure = failure.code;

    rig.controller.listPortsAtStart();

    EXPECT_EQ(rig.diagnostics.outLines, (std::vector<std::string>{failure.line}));
    EXPECT_EQ(rig.controller.portNames(),
              (std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyUSB1"}));
    EXPECT_EQ(rig.titles(), (std::vector<std::string>{"USB0", "USB1"}));
    EXPECT_FALSE(rig.panel.serialPorts.enabled);
    EXPECT_FALSE(rig.panel.openButton.enabled);
}

TEST_P(DiscoveryFailure, FindModemsReturnsTheCode) {
    const FailureCase& failure = GetParam();
    DiscoveryRig rig({"/dev/ttyUSB0"});
    rig.finder.failing = failure.step;
    rig.finder.failure = failure.code;
    std::unique_ptr<PortIterator> iterator;
    EXPECT_EQ(rig.controller.findPorts(iterator), failure.code);
    EXPECT_EQ(iterator, nullptr);
    EXPECT_EQ(rig.diagnostics.outLines, (std::vector<std::string>{failure.line}));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, DiscoveryFailure,
    ::testing::Values(
        FailureCase{PortFinder::Context, -12, "udev_new returned -12\n", 1},
        FailureCase{PortFinder::Match, -22, "udev_enumerate_add_match_subsystem returned -22\n", 2},
        FailureCase{PortFinder::Scan, -13, "udev_enumerate_scan_devices returned -13\n", 3}),
    [](const auto& info) { return stepLabel(info.param.step); });

TEST(Discovery, FindModemsSucceedsWithAnIteratorAndNoOutput) {
    DiscoveryRig rig({"/dev/ttyUSB0"});
    std::unique_ptr<PortIterator> iterator;
    EXPECT_EQ(rig.controller.findPorts(iterator), 0);
    EXPECT_NE(iterator, nullptr);
    EXPECT_TRUE(rig.diagnostics.outLines.empty());
    EXPECT_EQ(rig.finder.contextCalls, 1);
    EXPECT_EQ(rig.finder.matchCalls, 1);
    EXPECT_EQ(rig.finder.scanCalls, 1);
}

TEST(Discovery, GetSerialPortPathsReplacesThePreviousList) {
    DiscoveryRig rig({"/dev/ttyUSB0", "/dev/ttyUSB1"});
    rig.controller.start();
    rig.diagnostics.logLines.clear();

    rig.finder.ports = {"/dev/ttyS0"};
    std::unique_ptr<PortIterator> iterator;
    ASSERT_EQ(rig.controller.findPorts(iterator), 0);
    rig.controller.collectPortPaths(*iterator);

    EXPECT_EQ(rig.controller.portNames(), (std::vector<std::string>{"/dev/ttyS0"}));
    // The numbering starts again at 0.
    EXPECT_EQ(rig.diagnostics.logLines, (std::vector<std::string>{"BSD Path 0: /dev/ttyS0\n"}));
}

struct IndexCase {
    int ports;       // found by the second discovery
    int chosen;      // index chosen after the first discovery, of three ports
    int resultIndex; // m_currentPortIndex afterwards, and the selected item
};

void PrintTo(const IndexCase& c, std::ostream* os) {
    *os << c.ports << " ports found after choosing " << c.chosen;
}

class DiscoveryIndex : public ::testing::TestWithParam<IndexCase> {};

TEST_P(DiscoveryIndex, KeepsAValidChoiceAndResetsOneAtOrBeyondTheCount) {
    DiscoveryRig rig({"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2"});
    rig.controller.start();
    rig.choose(GetParam().chosen);

    Paths ports;
    for (int i = 0; i < GetParam().ports; ++i)
        ports.push_back("/dev/ttyS" + std::to_string(i));
    rig.finder.ports = ports;
    rig.controller.listPortsAtStart();

    EXPECT_EQ(rig.controller.currentPortIndex(), GetParam().resultIndex);
    EXPECT_EQ(rig.panel.serialPorts.selected, GetParam().resultIndex);
    EXPECT_EQ(rig.panel.serialPorts.selectedTag(), GetParam().resultIndex);
}

INSTANTIATE_TEST_SUITE_P(Choices, DiscoveryIndex,
                         ::testing::Values(IndexCase{3, 2, 2}, IndexCase{3, 1, 1},
                                           IndexCase{2, 2, 0}, IndexCase{2, 1, 1},
                                           IndexCase{1, 1, 0}, IndexCase{1, 2, 0},
                                           IndexCase{3, 0, 0}));

struct TitleCase {
    std::string path;
    std::string title;
};

void PrintTo(const TitleCase& c, std::ostream* os) {
    *os << c.path;
}

class PortTitle : public ::testing::TestWithParam<TitleCase> {};

TEST_P(PortTitle, IsTheLastComponentLessItsFirstThreeCharacters) {
    DiscoveryRig rig({"/dev/ttyUSB9", GetParam().path});
    rig.controller.start();
    ASSERT_EQ(rig.panel.serialPorts.items.size(), 2u);
    EXPECT_EQ(rig.panel.serialPorts.items[1].title, GetParam().title);
    EXPECT_EQ(rig.panel.serialPorts.items[1].tag, 1);
}

INSTANTIATE_TEST_SUITE_P(Paths, PortTitle,
                         ::testing::Values(TitleCase{"/dev/ttyUSB0", "USB0"},
                                           TitleCase{"/dev/cu.usbserial-A1", "usbserial-A1"},
                                           TitleCase{"/dev/ttyS0", "S0"}, TitleCase{"/dev/abc", ""},
                                           TitleCase{"/dev/ab", "ab"}, TitleCase{"/dev/a", "a"},
                                           TitleCase{"/dev/serial/by-id/usb-FTDI_A1", "-FTDI_A1"},
                                           TitleCase{"/dev/xyzttyUSB0", "ttyUSB0"}));

} // namespace
} // namespace deckhand::test
