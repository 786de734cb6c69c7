// SPDX-License-Identifier: MIT
// The real port finder against this machine's sysfs: the rule, the order, the details.
#include "serial/port_finder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <libudev.h>
#include <regex>
#include <string>
#include <vector>

namespace deckhand {
namespace {

namespace fs = std::filesystem;

TEST(HardwareSerialPortRule, KeepsDriverBoundPortsAndDropsPlaceholders) {
    struct Case {
        const char* what;
        std::string parentDriver;
        std::string portType;
        bool hardware;
    };
    const Case cases[] = {
        {"USB serial adapter", "ftdi_sio", "", true},
        {"USB ACM modem", "cdc_acm", "", true},
        {"16550A UART on a PnP port", "serial", "4", true},
        {"UART behind a serial-base port device", "port", "4", true},
        {"plain 8250 UART", "serial8250", "1", true},
        {"PCI serial card", "serial", "14", true},
        {"8250 placeholder with no UART", "serial8250", "0", false},
        {"serial-base placeholder with no UART", "port", "0", false},
        {"virtual console, ptmx or pseudo-terminal", "", "", false},
        {"no parent driver even with a UART type", "", "4", false},
        {"no parent driver and a placeholder type", "", "0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(isHardwareSerialPort(c.parentDriver, c.portType), c.hardware);
    }
}

// Walks at most this many ports, so that a walk that never ends fails
// instead of hanging.
constexpr int kWalkLimit = 100000;

std::vector<std::optional<std::string>> walk(PortIterator& iterator) {
    std::vector<std::optional<std::string>> ports;
    std::optional<std::string> path;
    while (static_cast<int>(ports.size()) < kWalkLimit && iterator.next(path))
        ports.push_back(path);
    return ports;
}

std::string firstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// The ports the rule should keep, read straight from sysfs rather than
// through libudev: each tty's parent driver from its "device/driver" link,
// its type from "type" and its node from DEVNAME in "uevent".
std::vector<std::string> hardwarePortsFromSysfs() {
    std::vector<std::string> ports;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/sys/class/tty", error)) {
        const fs::path& tty = entry.path();
        std::string driver;
        const fs::path driverLink = tty / "device" / "driver";
        if (fs::is_symlink(driverLink, error))
            driver = fs::read_symlink(driverLink, error).filename().string();
        const std::string type =
            fs::exists(tty / "type", error) ? firstLine(tty / "type") : std::string();
        if (!isHardwareSerialPort(driver, type)) continue;
        std::ifstream uevent(tty / "uevent");
        for (std::string line; std::getline(uevent, line);)
            if (line.rfind("DEVNAME=", 0) == 0) ports.push_back("/dev/" + line.substr(8));
    }
    std::sort(ports.begin(), ports.end());
    return ports;
}

TEST(UdevPortFinder, EnumeratesThisMachinesHardwarePortsOnly) {
    auto finder = makeUdevPortFinder();
    ASSERT_EQ(finder->createContext(), 0);
    ASSERT_EQ(finder->addMatch(), 0);
    std::unique_ptr<PortIterator> iterator;
    ASSERT_EQ(finder->scan(iterator), 0);
    ASSERT_NE(iterator, nullptr);

    const auto ports = walk(*iterator);
    ASSERT_LT(static_cast<int>(ports.size()), kWalkLimit) << "the walk does not end";
    std::optional<std::string> path;
    EXPECT_FALSE(iterator->next(path)) << "a finished walk starts again";

    const std::regex notASerialPort(R"(/dev/(tty[0-9]*|console|ptmx|pts/.*))");
    std::vector<std::string> found;
    for (const auto& port : ports) {
        ASSERT_TRUE(port.has_value()) << "a hardware tty without a device node";
        SCOPED_TRACE(*port);
        EXPECT_EQ(port->rfind("/dev/", 0), 0u);
        EXPECT_FALSE(std::regex_match(*port, notASerialPort));
        found.push_back(*port);
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, hardwarePortsFromSysfs());
}

// The ports as the whole, unnarrowed libudev scan of every tty gives them,
// in its order, through the same rule: what the finder listed before it named
// the driver-bound ttys to libudev.
std::vector<std::optional<std::string>> hardwarePortsFromWholeScan() {
    std::vector<std::optional<std::string>> ports;
    udev* context = udev_new();
    if (context == nullptr) return ports;
    udev_enumerate* enumerate = udev_enumerate_new(context);
    if (enumerate != nullptr && udev_enumerate_add_match_subsystem(enumerate, "tty") >= 0 &&
        udev_enumerate_scan_devices(enumerate) >= 0) {
        for (udev_list_entry* entry = udev_enumerate_get_list_entry(enumerate); entry != nullptr;
             entry = udev_list_entry_get_next(entry)) {
            const fs::path syspath = udev_list_entry_get_name(entry);
            std::error_code error;
            const fs::path link = fs::read_symlink(syspath / "device" / "driver", error);
            const std::string driver = error ? std::string() : link.filename().string();
            if (driver.empty()) continue;
            udev_device* device = udev_device_new_from_syspath(context, syspath.c_str());
            if (device == nullptr) continue;
            const char* type = udev_device_get_sysattr_value(device, "type");
            if (isHardwareSerialPort(driver, type != nullptr ? type : "")) {
                const char* node = udev_device_get_devnode(device);
                ports.push_back(node != nullptr ? std::optional<std::string>(node) : std::nullopt);
            }
            udev_device_unref(device);
        }
    }
    udev_enumerate_unref(enumerate);
    udev_unref(context);
    return ports;
}

TEST(UdevPortFinder, ListsWhatTheWholeScanListsInItsOrder) {
    auto finder = makeUdevPortFinder();
    ASSERT_EQ(finder->createContext(), 0);
    ASSERT_EQ(finder->addMatch(), 0);
    std::unique_ptr<PortIterator> iterator;
    ASSERT_EQ(finder->scan(iterator), 0);
    EXPECT_EQ(walk(*iterator), hardwarePortsFromWholeScan());
}

// A tty class folder in a temporary directory: each entry a folder, with a
// "device" folder or not, and in it a "driver" link or not.
class TtyClassFolder : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/deckhand-ttyclass-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root = dir;
    }
    void TearDown() override { fs::remove_all(root); }

    void add(const std::string& name, bool device, bool driver) {
        fs::create_directories(root / name);
        if (device) fs::create_directories(root / name / "device");
        if (driver)
            fs::create_symlink("../../../bus/usb-serial/drivers/ftdi_sio",
                               root / name / "device" / "driver");
    }

    fs::path root;
};

TEST_F(TtyClassFolder, KeepsTheTtysWhoseDeviceHasADriver) {
    struct Entry {
        const char* name;
        bool device;
        bool driver;
    };
    const Entry entries[] = {
        {"ttyUSB0", true, true}, {"tty1", false, false},  {"ptmx", false, false},
        {"ttyS3", true, false},  {"ttyACM1", true, true}, {"console", false, false},
    };
    for (const Entry& e : entries)
        add(e.name, e.device, e.driver);
    const auto names = ttysWithDeviceDriver(root.string());
    ASSERT_TRUE(names.has_value());
    std::vector<std::string> sorted = *names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"ttyACM1", "ttyUSB0"}));
}

TEST_F(TtyClassFolder, AnEmptyFolderHasNoneAndAMissingOneIsUnreadable) {
    const auto none = ttysWithDeviceDriver(root.string());
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
    EXPECT_FALSE(ttysWithDeviceDriver((root / "missing").string()).has_value());
}

TEST(UdevPortFinder, IteratorOutlivesItsFinder) {
    std::vector<std::optional<std::string>> expected;
    std::unique_ptr<PortIterator> iterator;
    {
        auto finder = makeUdevPortFinder();
        ASSERT_EQ(finder->createContext(), 0);
        ASSERT_EQ(finder->addMatch(), 0);
        std::unique_ptr<PortIterator> first;
        ASSERT_EQ(finder->scan(first), 0);
        expected = walk(*first);
        ASSERT_EQ(finder->scan(iterator), 0);
    }
    EXPECT_EQ(walk(*iterator), expected);
}

TEST(UdevPortFinder, NamesTheCallBehindEachStep) {
    auto finder = makeUdevPortFinder();
    EXPECT_STREQ(finder->stepName(PortFinder::Context), "udev_new");
    EXPECT_STREQ(finder->stepName(PortFinder::Match), "udev_enumerate_add_match_subsystem");
    EXPECT_STREQ(finder->stepName(PortFinder::Scan), "udev_enumerate_scan_devices");
}

TEST(UdevPortFinder, StepsOutOfOrderFailWithoutAnIterator) {
    auto finder = makeUdevPortFinder();
    std::unique_ptr<PortIterator> iterator;
    EXPECT_LT(finder->scan(iterator), 0);
    EXPECT_EQ(iterator, nullptr);
    // With no context the enumeration object cannot be made: the match step
    // fails at its first call and is named after it.
    EXPECT_LT(finder->addMatch(), 0);
    EXPECT_STREQ(finder->stepName(PortFinder::Match), "udev_enumerate_new");
    EXPECT_LT(finder->scan(iterator), 0);
    EXPECT_EQ(iterator, nullptr);
}

TEST(UdevPortFinder, DescribesWhatIsNoUsbAdapterByItsPathAlone) {
    // A path that is nothing, a character device that is no tty, and the
    // machine's controlling-terminal node: none has USB properties, before
    // or after a listing.
    for (bool listed : {false, true}) {
        auto finder = makeUdevPortFinder();
        if (listed) {
            ASSERT_EQ(finder->createContext(), 0);
        }
        for (const char* path : {"/nonexistent/ttyUSB9", "/dev/null", "/dev/tty"}) {
            SCOPED_TRACE(std::string(path) + (listed ? " after a listing" : ""));
            const PortInfo info = finder->describe(path);
            EXPECT_EQ(info.path, path);
            EXPECT_EQ(info.vendor, "");
            EXPECT_EQ(info.model, "");
            EXPECT_EQ(info.serial, "");
        }
    }
}

TEST(UdevPortFinder, DescribesEachListedUsbAdapterAsTheCommandLineListDoes) {
    // On a machine with USB adapters, describe agrees with listPortInfo.
    const PortInfoList listed = listPortInfo();
    if (listed.error != 0 || listed.ports.empty()) GTEST_SKIP() << "no hardware serial port here";
    auto finder = makeUdevPortFinder();
    for (const PortInfo& port : listed.ports) {
        SCOPED_TRACE(port.path);
        const PortInfo info = finder->describe(port.path);
        EXPECT_EQ(info.vendor, port.vendor);
        EXPECT_EQ(info.model, port.model);
        EXPECT_EQ(info.serial, port.serial);
    }
}

} // namespace
} // namespace deckhand
