// SPDX-License-Identifier: MIT
#include "serial/port_finder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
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
