// SPDX-License-Identifier: MIT
// The driver's low-latency flag through the syscall seam in memory: asked for
// on open where the driver has it, put back on close, left alone where the
// driver refuses; and the USB latency timer read from a fake sysfs tree.
#include "serial/line.h"
#include "serial/port_info.h"
#include "serial/port_monitor.h"
#include "support/fake_syscalls.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <linux/serial.h>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace deckhand::test {
namespace {

// Another flag the driver has, which must come through untouched.
constexpr int kOther = ASYNC_SPD_HI;

struct FlagCase {
    const char* name;
    std::optional<int> flags; // the driver's flags; nullopt: it has none (a pty)
    int setError;             // a set fails with it; 0: sets work
    bool lowLatency;          // OpenResult::lowLatency
    std::vector<int> onOpen;  // the sets the open made
    std::vector<int> onClose; // the sets the close made
    std::optional<int> after; // the driver's flags after the close
};

void PrintTo(const FlagCase& c, std::ostream* os) {
    *os << c.name;
}

class LowLatency : public ::testing::TestWithParam<FlagCase> {};

TEST_P(LowLatency, IsAskedForOnOpenAndPutBackOnClose) {
    const FlagCase& c = GetParam();
    RecordingSyscalls calls;
    calls.openFd = 9;
    calls.serialFlags = c.flags;
    calls.serialSetError = c.setError;

    OpenResult result = openLine(calls, "/dev/ttyUSB0");
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.lowLatency, c.lowLatency);
    EXPECT_EQ(calls.serialSets, c.onOpen);
    // The line's own steps are what they always were.
    EXPECT_EQ(calls.calls,
              (std::vector<std::string>{"open", "ioctlExclusive", "flock", "fcntlSetFlags",
                                        "tcgetattr", "tcsetattr", "ioctlModemLines"}));

    calls.serialSets.clear();
    calls.calls.clear();
    closeLine(calls, result.line);
    EXPECT_EQ(calls.serialSets, c.onClose);
    EXPECT_EQ(calls.serialFlags, c.after);
    EXPECT_EQ(calls.calls, (std::vector<std::string>{"tcdrain", "tcsetattr", "close"}));
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, LowLatency,
    ::testing::Values(
        FlagCase{"Accepted", kOther, 0, true, {kOther | ASYNC_LOW_LATENCY}, {kOther}, kOther},
        FlagCase{
            "AlreadySet", kOther | ASYNC_LOW_LATENCY, 0, true, {}, {}, kOther | ASYNC_LOW_LATENCY},
        FlagCase{"SetRefused", 0, EINVAL, false, {}, {}, 0},
        FlagCase{"NoSerialSettings", std::nullopt, 0, false, {}, {}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LowLatency, AFailedOpenLeavesTheFlagAlone) {
    RecordingSyscalls calls;
    calls.serialFlags = 0;
    OpenResult result = openLine(calls, "/dev/ttyUSB0"); // open() fails: openFd < 0
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(calls.serialGets, 0);
    EXPECT_TRUE(calls.serialSets.empty());
}

// A sysfs tree in a temporary directory, removed at the end.
class LatencyTimer : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/deckhand-sysfs-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root = dir;
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    void write(const std::string& relative, const std::string& text) {
        const std::filesystem::path file = root + "/" + relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
    std::string root;
};

TEST_F(LatencyTimer, IsReadFromEitherPlaceAndOnlyAsANumber) {
    struct Case {
        const char* file; // under the root, for ttyUSB0
        const char* text;
        std::optional<int> value;
    };
    const Case cases[] = {
        {"bus/usb-serial/devices/ttyUSB0/latency_timer", "16\n", 16},
        {"bus/usb-serial/devices/ttyUSB0/latency_timer", "1\n", 1},
        {"bus/usb-serial/devices/ttyUSB0/latency_timer", "255", 255},
        {"class/tty/ttyUSB0/device/latency_timer", "16\n", 16},
        {"bus/usb-serial/devices/ttyUSB0/latency_timer", "", std::nullopt},
        {"bus/usb-serial/devices/ttyUSB0/latency_timer", "256\n", std::nullopt},
        {"bus/usb-serial/devices/ttyUSB0/latency_timer", "-1\n", std::nullopt},
        {"bus/usb-serial/devices/ttyUSB0/latency_timer", "16 ms\n", std::nullopt},
        {"bus/usb-serial/devices/ttyUSB0/latency_timer", "99999999999999999999", std::nullopt},
        {"bus/usb-serial/devices/ttyUSB1/latency_timer", "16\n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " holding \"" + c.text + "\"");
        write(c.file, c.text);
        EXPECT_EQ(readLatencyTimer(root, "/dev/ttyUSB0"), c.value);
        std::filesystem::remove_all(root + "/bus");
        std::filesystem::remove_all(root + "/class");
    }
}

TEST_F(LatencyTimer, NothingUnderAMissingRootOrForAPathWithoutAName) {
    write("bus/usb-serial/devices/ttyUSB0/latency_timer", "16\n");
    EXPECT_EQ(readLatencyTimer(root + "/missing", "/dev/ttyUSB0"), std::nullopt);
    EXPECT_EQ(readLatencyTimer(root, "/dev/"), std::nullopt);
    EXPECT_EQ(readLatencyTimer(root, ""), std::nullopt);
}

TEST(PortChangeKind, CountsAddAndRemoveOnly) {
    struct Case {
        const char* action;
        bool counts;
        PortChange::Kind kind;
    };
    const Case cases[] = {
        {"add", true, PortChange::Added},     {"remove", true, PortChange::Removed},
        {"change", false, PortChange::Added}, {"bind", false, PortChange::Added},
        {"unbind", false, PortChange::Added}, {"move", false, PortChange::Added},
        {"", false, PortChange::Added},       {"ADD", false, PortChange::Added}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        PortChange::Kind kind = PortChange::Added;
        EXPECT_EQ(portChangeKind(c.action, kind), c.counts);
        if (c.counts) {
            EXPECT_EQ(kind, c.kind);
        }
    }
}

TEST(UdevPortMonitor, IsMadeOrIsNullAndNeverBlocks) {
    // Where udev cannot be listened to there is no monitor, and that is fine;
    // where there is one, receive returns at once with whatever is waiting.
    std::unique_ptr<PortMonitor> monitor = makeUdevPortMonitor();
    if (!monitor) GTEST_SKIP() << "no udev monitor here";
    EXPECT_GE(monitor->fd(), 0);
    for (const PortChange& change : monitor->receive())
        EXPECT_EQ(change.path.rfind("/dev/", 0), 0u) << change.path;
}

} // namespace
} // namespace deckhand::test
