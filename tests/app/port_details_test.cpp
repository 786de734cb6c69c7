// SPDX-License-Identifier: MIT
// What the port pop-up's items tell beside their titles (the device path,
// the USB adapter, its latency timer), and the warning on opening an adapter
// whose latency timer holds replies back, on a fake sysfs tree.
#include "app/serial_controller.h"
#include "support/fakes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace deckhand::test {
namespace {

using Paths = std::vector<std::optional<std::string>>;

// A sysfs tree in a temporary directory, removed at the end.
class FakeSysfs {
public:
    FakeSysfs() {
        char dir[] = "/tmp/deckhand-sysfs-XXXXXX";
        if (mkdtemp(dir) != nullptr) m_root = dir;
    }
    ~FakeSysfs() {
        std::error_code ignored;
        if (!m_root.empty()) std::filesystem::remove_all(m_root, ignored);
    }
    FakeSysfs(const FakeSysfs&) = delete;
    FakeSysfs& operator=(const FakeSysfs&) = delete;

    const std::string& root() const { return m_root; }
    // What ftdi_sio shows for the adapter behind /dev/NAME.
    void setLatency(const std::string& name, const std::string& text) {
        const std::filesystem::path dir = m_root + "/bus/usb-serial/devices/" + name;
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "latency_timer") << text;
    }

private:
    std::string m_root;
};

const PortInfo kFtdi{"/dev/ttyUSB0", "FTDI", "FT232R_USB_UART", "A10KXYZ1"};

struct ToolTipCase {
    const char* name;
    std::string path;
    std::optional<std::string> latency; // the latency_timer file's text
    bool usb;                           // described as kFtdi's adapter
    std::string toolTip;
};

void PrintTo(const ToolTipCase& c, std::ostream* os) {
    *os << c.name;
}

class PortToolTip : public ::testing::TestWithParam<ToolTipCase> {};

TEST_P(PortToolTip, NamesTheDeviceTheAdapterAndItsLatencyTimer) {
    const ToolTipCase& c = GetParam();
    FakeSysfs sysfs;
    ASSERT_FALSE(sysfs.root().empty());
    if (c.latency) sysfs.setLatency(c.path.substr(c.path.rfind('/') + 1), *c.latency);
    ControllerOnFakes<RecordingSyscalls> rig(Paths{"/dev/ttyS0", c.path});
    if (c.usb) {
        PortInfo info = kFtdi;
        info.path = c.path;
        rig.finder.described = {info};
    }
    rig.controller.setSysfsRoot(sysfs.root());

    rig.controller.start();

    ASSERT_EQ(rig.panel.portDetails.size(), 2u);
    EXPECT_EQ(rig.panel.portDetails[0].toolTip, "/dev/ttyS0");
    EXPECT_EQ(rig.panel.portDetails[1].toolTip, c.toolTip);
}

INSTANTIATE_TEST_SUITE_P(
    Ports, PortToolTip,
    ::testing::Values(
        ToolTipCase{"FtdiAt16", "/dev/ttyUSB0", "16\n", true,
                    "/dev/ttyUSB0\nVendor: FTDI\nModel: FT232R_USB_UART\nSerial number: "
                    "A10KXYZ1\nLatency timer: 16 ms"},
        ToolTipCase{"FtdiAt1", "/dev/ttyUSB3", "1\n", true,
                    "/dev/ttyUSB3\nVendor: FTDI\nModel: FT232R_USB_UART\nSerial number: "
                    "A10KXYZ1\nLatency timer: 1 ms"},
        ToolTipCase{"UsbWithoutTimer", "/dev/ttyACM0", std::nullopt, true,
                    "/dev/ttyACM0\nVendor: FTDI\nModel: FT232R_USB_UART\nSerial number: A10KXYZ1"},
        ToolTipCase{"GarbledTimer", "/dev/ttyUSB1", "sixteen\n", true,
                    "/dev/ttyUSB1\nVendor: FTDI\nModel: FT232R_USB_UART\nSerial number: A10KXYZ1"},
        ToolTipCase{"NotUsb", "/dev/ttyS4", std::nullopt, false, "/dev/ttyS4"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PortItems, ATitleThatComesOutEmptyIsGivenTheWholeDeviceName) {
    ControllerOnFakes<RecordingSyscalls> rig(Paths{"/dev/abc", "/dev/ttyUSB0", "/dev/by-id/"});
    rig.controller.start();
    ASSERT_EQ(rig.panel.portDetails.size(), 3u);
    // The titles stay as they always were; the device name is the panel's
    // to show in place of an empty one.
    EXPECT_EQ(rig.panel.serialPorts.items[0].title, "");
    EXPECT_EQ(rig.panel.portDetails[0].deviceName, "abc");
    EXPECT_EQ(rig.panel.portDetails[1].deviceName, "ttyUSB0");
    EXPECT_EQ(rig.panel.portDetails[2].deviceName, "/dev/by-id/");
}

struct WarningCase {
    const char* name;
    std::optional<std::string> latency;
    std::string status; // the status bar after the open; "" for untouched
};

void PrintTo(const WarningCase& c, std::ostream* os) {
    *os << c.name;
}

class LatencyWarning : public ::testing::TestWithParam<WarningCase> {};

TEST_P(LatencyWarning, IsShownAndLoggedOnOpenOnlyAboveOneMillisecond) {
    const WarningCase& c = GetParam();
    FakeSysfs sysfs;
    ASSERT_FALSE(sysfs.root().empty());
    if (c.latency) sysfs.setLatency("ttyUSB0", *c.latency);
    ControllerOnFakes<RecordingSyscalls> rig(Paths{"/dev/ttyUSB0"});
    rig.controller.setSysfsRoot(sysfs.root());
    rig.controller.start();
    rig.syscalls.openFd = 7;
    rig.diagnostics.logLines.clear();

    rig.controller.toggleLine();

    ASSERT_EQ(rig.controller.fileDescriptor(), 7);
    std::vector<std::string> log = {"Opened fd = 7\n", "Input baud rate changed to 38400\n",
                                    "Output baud rate changed to 38400\n"};
    if (c.status.empty()) {
        EXPECT_EQ(rig.panel.statusBar.writes, 0);
    } else {
        EXPECT_EQ(rig.panel.statusBar.text, c.status);
        EXPECT_EQ(rig.panel.statusBar.writes, 1);
        log.push_back(c.status + "\n");
    }
    EXPECT_EQ(rig.diagnostics.logLines, log);
    EXPECT_TRUE(rig.panel.commandControlsEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Timers, LatencyWarning,
    ::testing::Values(
        WarningCase{"Sixteen", "16\n",
                    "USB latency timer of /dev/ttyUSB0 is 16 ms: replies may come late. Fix: "
                    "install 99-deckhand-ftdi-latency.rules in /etc/udev/rules.d and plug the "
                    "adapter in again"},
        WarningCase{"Two", "2",
                    "USB latency timer of /dev/ttyUSB0 is 2 ms: replies may come late. Fix: "
                    "install 99-deckhand-ftdi-latency.rules in /etc/udev/rules.d and plug the "
                    "adapter in again"},
        WarningCase{"One", "1\n", ""}, WarningCase{"Zero", "0\n", ""},
        WarningCase{"NoTimer", std::nullopt, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LatencyWarning, AGoodOpenAfterAWarnedOneClearsTheWarning) {
    FakeSysfs sysfs;
    ASSERT_FALSE(sysfs.root().empty());
    sysfs.setLatency("ttyUSB0", "16\n");
    sysfs.setLatency("ttyUSB1", "1\n");
    ControllerOnFakes<RecordingSyscalls> rig(Paths{"/dev/ttyUSB0", "/dev/ttyUSB1"});
    rig.controller.setSysfsRoot(sysfs.root());
    rig.controller.start();
    rig.syscalls.openFd = 7;
    rig.controller.toggleLine();
    ASSERT_NE(rig.panel.statusBar.text, "");

    rig.panel.serialPorts.choose(1);
    rig.controller.choosePort(1);
    rig.controller.toggleLine();

    EXPECT_EQ(rig.controller.fileDescriptor(), 7);
    EXPECT_EQ(rig.panel.statusBar.text, "");
    EXPECT_EQ(rig.panel.statusBar.writes, 2);
}

} // namespace
} // namespace deckhand::test
