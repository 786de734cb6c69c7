// SPDX-License-Identifier: MIT
// The controller on fakes as ports come and go: what the port monitor reports
// and File > Rescan Ports relist the pop-up, the chosen port kept by its path,
// and the open port's device going away closes the line as lost.
#include "app/serial_controller.h"
#include "support/fake_port_monitor.h"
#include "support/fakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace deckhand::test {
namespace {

using Paths = std::vector<std::optional<std::string>>;

struct HotplugRig : ControllerOnFakes<RecordingSyscalls> {
    explicit HotplugRig(Paths ports) : ControllerOnFakes(std::move(ports)) {
        controller.start();
        syscalls.openFd = 7;
        diagnostics.logLines.clear();
    }
    std::vector<std::string> titles() const {
        std::vector<std::string> t;
        for (const auto& item : panel.serialPorts.items)
            t.push_back(item.title);
        return t;
    }
    std::string chosenPath() const {
        const int index = controller.currentPortIndex();
        const std::vector<std::string>& names = controller.portNames();
        return index >= 0 && index < static_cast<int>(names.size())
                   ? names[static_cast<size_t>(index)]
                   : std::string();
    }
    void choose(const std::string& title) {
        const std::vector<std::string> shown = titles();
        const auto found = std::find(shown.begin(), shown.end(), title);
        ASSERT_NE(found, shown.end()) << title;
        panel.serialPorts.choose(static_cast<int>(found - shown.begin()));
        controller.choosePort(panel.serialPorts.selectedTag());
    }
    // As the window does when the monitor's descriptor is readable.
    void deliver(Paths now, std::vector<PortChange> changes) {
        finder.paths = std::move(now);
        monitor.announce(std::move(changes));
        controller.portsChanged(monitor.receive());
    }
    int count(const char* call) const {
        return static_cast<int>(std::count(syscalls.calls.begin(), syscalls.calls.end(), call));
    }

    FakePortMonitor monitor;
};

PortChange added(const std::string& path) {
    return {PortChange::Added, path};
}
PortChange removed(const std::string& path) {
    return {PortChange::Removed, path};
}

struct RelistCase {
    const char* name;
    Paths before;
    std::string chosen; // title chosen before the change
    Paths after;        // what the listing finds afterwards
    std::vector<PortChange> changes;
    std::vector<std::string> titles; // afterwards
    std::string selected;            // title selected afterwards, "" for none
    std::vector<std::string> log;
};

void PrintTo(const RelistCase& c, std::ostream* os) {
    *os << c.name;
}

class Relist : public ::testing::TestWithParam<RelistCase> {};

TEST_P(Relist, FollowsTheChangeAndKeepsTheChosenPortByPath) {
    const RelistCase& c = GetParam();
    HotplugRig rig(c.before);
    rig.choose(c.chosen);

    rig.deliver(c.after, c.changes);

    EXPECT_EQ(rig.titles(), c.titles);
    const int selected = rig.panel.serialPorts.selected;
    EXPECT_EQ(selected >= 0 ? rig.titles()[static_cast<size_t>(selected)] : std::string(),
              c.selected);
    // With no port nothing is selected, and the index is as at a start-up without ports.
    if (!c.titles.empty()) {
        EXPECT_EQ(rig.panel.serialPorts.selectedTag(), rig.controller.currentPortIndex());
    }
    EXPECT_EQ(rig.panel.serialPorts.enabled, !c.titles.empty());
    EXPECT_EQ(rig.panel.openButton.enabled, !c.titles.empty());
    EXPECT_EQ(rig.diagnostics.logLines, c.log);
    // Relisting names no port ("BSD Path" lines are the start-up's) and
    // touches no line.
    EXPECT_TRUE(rig.syscalls.calls.empty());
    ASSERT_EQ(rig.panel.portDetails.size(), c.titles.size());
}

INSTANTIATE_TEST_SUITE_P(
    Changes, Relist,
    ::testing::Values(RelistCase{"AddedAfter",
                                 {"/dev/ttyUSB0", "/dev/ttyUSB1"},
                                 "USB1",
                                 {"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2"},
                                 {added("/dev/ttyUSB2")},
                                 {"USB0", "USB1", "USB2"},
                                 "USB1",
                                 {"Port added: /dev/ttyUSB2\n"}},
                      RelistCase{"AddedBeforeTheChosenOne",
                                 {"/dev/ttyUSB1"},
                                 "USB1",
                                 {"/dev/ttyUSB0", "/dev/ttyUSB1"},
                                 {added("/dev/ttyUSB0")},
                                 {"USB0", "USB1"},
                                 "USB1",
                                 {"Port added: /dev/ttyUSB0\n"}},
                      RelistCase{"AnotherRemoved",
                                 {"/dev/ttyUSB0", "/dev/ttyUSB1"},
                                 "USB1",
                                 {"/dev/ttyUSB1"},
                                 {removed("/dev/ttyUSB0")},
                                 {"USB1"},
                                 "USB1",
                                 {"Port removed: /dev/ttyUSB0\n"}},
                      RelistCase{"TheChosenOneRemoved",
                                 {"/dev/ttyUSB0", "/dev/ttyUSB1"},
                                 "USB1",
                                 {"/dev/ttyUSB0"},
                                 {removed("/dev/ttyUSB1")},
                                 {"USB0"},
                                 "USB0",
                                 {"Port removed: /dev/ttyUSB1\n"}},
                      RelistCase{"TheLastOneRemoved",
                                 {"/dev/ttyUSB0"},
                                 "USB0",
                                 {},
                                 {removed("/dev/ttyUSB0")},
                                 {},
                                 "",
                                 {"Port removed: /dev/ttyUSB0\n"}},
                      RelistCase{"TwoAtOnceInOrder",
                                 {"/dev/ttyS0"},
                                 "S0",
                                 {"/dev/ttyS0", "/dev/ttyUSB0", "/dev/ttyUSB1"},
                                 {added("/dev/ttyUSB0"), added("/dev/ttyUSB1")},
                                 {"S0", "USB0", "USB1"},
                                 "S0",
                                 {"Port added: /dev/ttyUSB0\n", "Port added: /dev/ttyUSB1\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Hotplug, TtysTheListDoesNotOfferAreNotLogged) {
    HotplugRig rig({"/dev/ttyUSB0"});

    rig.deliver({"/dev/ttyUSB0", "/dev/ttyUSB1"},
                {added("/dev/tty63"), removed("/dev/tty62"), added("/dev/ttyUSB1")});

    EXPECT_EQ(rig.diagnostics.logLines, std::vector<std::string>{"Port added: /dev/ttyUSB1\n"});
    EXPECT_EQ(rig.titles(), (std::vector<std::string>{"USB0", "USB1"}));
}

TEST(Hotplug, AChosenPortThatComesBackIsChosenAgain) {
    HotplugRig rig({"/dev/ttyUSB0", "/dev/ttyUSB1"});
    rig.choose("USB1");
    rig.deliver({"/dev/ttyUSB0"}, {removed("/dev/ttyUSB1")});
    ASSERT_EQ(rig.chosenPath(), "/dev/ttyUSB0");

    rig.deliver({"/dev/ttyUSB0", "/dev/ttyUSB1"}, {added("/dev/ttyUSB1")});

    EXPECT_EQ(rig.chosenPath(), "/dev/ttyUSB1");
    EXPECT_EQ(rig.panel.serialPorts.selected, 1);
}

TEST(Hotplug, AnotherPortPickedWhileTheChosenOneWasGoneStaysPicked) {
    HotplugRig rig({"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2"});
    rig.choose("USB1");
    rig.deliver({"/dev/ttyUSB0", "/dev/ttyUSB2"}, {removed("/dev/ttyUSB1")});
    rig.choose("USB2");

    rig.deliver({"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2"}, {added("/dev/ttyUSB1")});

    EXPECT_EQ(rig.chosenPath(), "/dev/ttyUSB2");
    EXPECT_EQ(rig.panel.serialPorts.selected, 2);
}

// Polling on /dev/ttyUSB1, the second of two ports.
struct OpenRig : HotplugRig {
    OpenRig() : HotplugRig({"/dev/ttyUSB0", "/dev/ttyUSB1"}) {
        choose("USB1");
        panel.autoStatus.value = 1;
        controller.switchAutoStatus(1);
        controller.toggleLine();
        diagnostics.logLines.clear();
        syscalls.calls.clear();
    }
};

TEST(Hotplug, TheOpenPortsDeviceRemovedClosesTheLineOnceAsLost) {
    OpenRig rig;
    ASSERT_EQ(rig.controller.fileDescriptor(), 7);
    ASSERT_TRUE(rig.controller.timerScheduled());

    rig.deliver({"/dev/ttyUSB0"}, {removed("/dev/ttyUSB1")});

    EXPECT_EQ(rig.controller.fileDescriptor(), -1);
    EXPECT_TRUE(rig.controller.lineLost());
    EXPECT_FALSE(rig.controller.timerScheduled());
    EXPECT_TRUE(rig.panel.commandControlsDisabled());
    EXPECT_EQ(rig.panel.openButton.title, "Open");
    EXPECT_EQ(rig.panel.statusBar.text,
              "Line lost: /dev/ttyUSB1 - No such device (device unplugged?)");
    EXPECT_EQ(rig.panel.statusBar.writes, 1);
    EXPECT_EQ(rig.diagnostics.logLines,
              (std::vector<std::string>{"Port removed: /dev/ttyUSB1\n", "Closing fd = 7\n"}));
    EXPECT_EQ(rig.count("close"), 1);
    EXPECT_EQ(rig.count("write"), 0);
    EXPECT_EQ(rig.titles(), std::vector<std::string>{"USB0"});

    // Nothing more happens on the line, and its coming back opens nothing.
    const size_t calls = rig.syscalls.calls.size();
    EXPECT_EQ(rig.timers.advance(1.0), 0);
    rig.deliver({"/dev/ttyUSB0", "/dev/ttyUSB1"}, {added("/dev/ttyUSB1")});
    EXPECT_EQ(rig.syscalls.calls.size(), calls);
    EXPECT_EQ(rig.controller.fileDescriptor(), -1);
    EXPECT_EQ(rig.chosenPath(), "/dev/ttyUSB1");

    // The next good open clears the message, as after any lost line.
    rig.controller.toggleLine();
    EXPECT_EQ(rig.controller.fileDescriptor(), 7);
    EXPECT_EQ(rig.panel.statusBar.text, "");
    EXPECT_FALSE(rig.controller.lineLost());
}

TEST(Hotplug, AnotherDeviceGoingLeavesTheOpenLineAloneAndChosen) {
    OpenRig rig;

    rig.deliver({"/dev/ttyUSB1", "/dev/ttyUSB2"}, {removed("/dev/ttyUSB0"), added("/dev/ttyUSB2")});

    EXPECT_EQ(rig.controller.fileDescriptor(), 7);
    EXPECT_TRUE(rig.controller.timerScheduled());
    EXPECT_TRUE(rig.syscalls.calls.empty());
    EXPECT_EQ(rig.panel.statusBar.writes, 0);
    EXPECT_EQ(rig.chosenPath(), "/dev/ttyUSB1");
    EXPECT_EQ(rig.panel.serialPorts.selected, 0);
    EXPECT_TRUE(rig.panel.commandControlsEnabled());
    EXPECT_EQ(rig.panel.openButton.title, "Close");
    // Polling goes on.
    EXPECT_GE(rig.timers.advance(0.05), 1);
    EXPECT_GE(rig.count("write"), 1);
}

TEST(Hotplug, ARescanThatNoLongerFindsTheOpenPortKeepsItListedAndOpen) {
    OpenRig rig;
    rig.finder.paths = {"/dev/ttyUSB0"};

    rig.controller.rescanPorts();

    EXPECT_EQ(rig.controller.fileDescriptor(), 7);
    EXPECT_EQ(rig.titles(), (std::vector<std::string>{"USB0", "USB1"}));
    EXPECT_EQ(rig.chosenPath(), "/dev/ttyUSB1");
    EXPECT_TRUE(rig.syscalls.calls.empty());
    EXPECT_TRUE(rig.diagnostics.logLines.empty());
}

TEST(Hotplug, NoChangeReceivedChangesNothing) {
    HotplugRig rig({"/dev/ttyUSB0"});
    const int scans = static_cast<int>(rig.panel.serialPorts.items.size());
    rig.finder.paths = {};
    rig.controller.portsChanged(rig.monitor.receive());
    EXPECT_EQ(static_cast<int>(rig.panel.serialPorts.items.size()), scans);
    EXPECT_TRUE(rig.diagnostics.logLines.empty());
}

TEST(Rescan, AFailedListingSaysWhichStepAndKeepsTheList) {
    // The fixed finder never fails; one whose scan does stands in for udev.
    struct FailingScan : FixedPortFinder {
        using FixedPortFinder::FixedPortFinder;
        int scan(std::unique_ptr<PortIterator>& iterator) override {
            return fail ? -13 : FixedPortFinder::scan(iterator);
        }
        bool fail = false;
    };
    ControllerOnFakes<RecordingSyscalls, FailingScan> rig(Paths{"/dev/ttyUSB0", "/dev/ttyUSB1"});
    rig.controller.start();
    rig.panel.serialPorts.choose(1);
    rig.controller.choosePort(1);
    rig.finder.fail = true;

    rig.controller.rescanPorts();

    EXPECT_EQ(rig.diagnostics.outLines, std::vector<std::string>{"fixed returned -13\n"});
    EXPECT_EQ(rig.panel.serialPorts.items.size(), 2u);
    EXPECT_EQ(rig.controller.currentPortIndex(), 1);
    EXPECT_TRUE(rig.panel.serialPorts.enabled);
}

TEST(Rescan, AfterAStartUpWithNoPortsOffersTheNewOneChosen) {
    HotplugRig rig({});
    ASSERT_FALSE(rig.panel.serialPorts.enabled);
    rig.finder.paths = {"/dev/ttyACM0"};

    rig.controller.rescanPorts();

    EXPECT_EQ(rig.titles(), std::vector<std::string>{"ACM0"});
    EXPECT_EQ(rig.panel.serialPorts.selected, 0);
    EXPECT_TRUE(rig.panel.serialPorts.enabled);
    EXPECT_TRUE(rig.panel.openButton.enabled);
    rig.controller.toggleLine();
    EXPECT_EQ(rig.controller.fileDescriptor(), 7);
}

} // namespace
} // namespace deckhand::test
