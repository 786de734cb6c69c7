// SPDX-License-Identifier: MIT
// The line's state in the status bar: failed opens in words, who holds a
// device, an open line's settings, and the controller showing them.
#include "app/line_state.h"
#include "app/serial_controller.h"
#include "support/fakes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace deckhand::test {
namespace {

struct FailureCase {
    const char* name;
    OpenStage stage;
    int error;
    const char* holder;
    const char* text;
};

class OpenFailureTexts : public ::testing::TestWithParam<FailureCase> {};

TEST_P(OpenFailureTexts, SayWhyInTheOperatorsWords) {
    const FailureCase& c = GetParam();
    EXPECT_EQ(openFailureStatus("/dev/ttyUSB0", c.stage, c.error, c.holder), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OpenFailureTexts,
    ::testing::Values(
        FailureCase{"NoEntry", OpenStage::Open, ENOENT, "",
                    "Cannot open /dev/ttyUSB0: no such device (unplugged?)"},
        FailureCase{"NoDevice", OpenStage::Open, ENODEV, "",
                    "Cannot open /dev/ttyUSB0: no such device (unplugged?)"},
        FailureCase{"NoAddress", OpenStage::Open, ENXIO, "",
                    "Cannot open /dev/ttyUSB0: no such device (unplugged?)"},
        FailureCase{"Access", OpenStage::Open, EACCES, "",
                    "Cannot open /dev/ttyUSB0: permission denied (add your user to the dialout "
                    "group: sudo usermod -aG dialout $USER, then log in again)"},
        FailureCase{"NotPermitted", OpenStage::Open, EPERM, "",
                    "Cannot open /dev/ttyUSB0: permission denied (add your user to the dialout "
                    "group: sudo usermod -aG dialout $USER, then log in again)"},
        FailureCase{"BusyExclusive", OpenStage::Open, EBUSY, "minicom, pid 812",
                    "Cannot open /dev/ttyUSB0: held by another program (minicom, pid 812)"},
        FailureCase{"LockedUnknownHolder", OpenStage::Lock, EWOULDBLOCK, "",
                    "Cannot open /dev/ttyUSB0: held by another program"},
        FailureCase{"LockedByPid", OpenStage::Lock, EAGAIN, "pid 99",
                    "Cannot open /dev/ttyUSB0: held by another program (pid 99)"},
        FailureCase{"NotATty", OpenStage::GetAttributes, ENOTTY, "",
                    "Cannot open /dev/ttyUSB0: not a serial port"},
        FailureCase{"AttributesInvalid", OpenStage::GetAttributes, EINVAL, "",
                    "Cannot open /dev/ttyUSB0: not a serial port"},
        FailureCase{"SetAttributesIo", OpenStage::SetAttributes, EIO, "",
                    "Cannot open /dev/ttyUSB0: tcsetattr failed: Input/output error"},
        FailureCase{"BlockingInvalid", OpenStage::Blocking, EINVAL, "",
                    "Cannot open /dev/ttyUSB0: fcntl failed: Invalid argument"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineState, AnOpenLineShowsItsSettings) {
    EXPECT_EQ(openLineStatus("/dev/ttyUSB0"), "/dev/ttyUSB0 \u2014 38400 8O1");
}

// A /proc and a lock directory of our own making.
struct FakeSystem {
    FakeSystem() {
        char pattern[] = "/tmp/deckhand-holder-XXXXXX";
        root = mkdtemp(pattern);
        std::filesystem::create_directories(root / "proc");
        std::filesystem::create_directories(root / "lock");
    }
    ~FakeSystem() { std::filesystem::remove_all(root); }
    FakeSystem(const FakeSystem&) = delete;
    FakeSystem& operator=(const FakeSystem&) = delete;

    void process(const std::string& pid, const std::string& name,
                 const std::vector<std::string>& open) {
        const auto dir = root / "proc" / pid;
        std::filesystem::create_directories(dir / "fd");
        std::ofstream(dir / "comm") << name << '\n';
        int fd = 3;
        for (const std::string& target : open)
            std::filesystem::create_symlink(target, dir / "fd" / std::to_string(fd++));
    }
    std::string proc() const { return (root / "proc").string(); }
    std::string lock() const { return (root / "lock").string(); }
    std::filesystem::path root;
};

TEST(DeviceHolder, IsTheProcessWithADescriptorOnTheDevice) {
    FakeSystem system;
    system.process("120", "bash", {"/dev/pts/3", "/dev/null"});
    system.process("812", "minicom", {"/dev/null", "/dev/ttyDeckhandTest0"});
    EXPECT_EQ(deviceHolder("/dev/ttyDeckhandTest0", system.proc(), system.lock()),
              "minicom, pid 812");
}

TEST(DeviceHolder, ElseTheLockFileNamesThePid) {
    FakeSystem system;
    system.process("120", "bash", {"/dev/pts/3"});
    system.process("4242", "cu", {});
    std::ofstream(system.root / "lock" / "LCK..ttyDeckhandTest0") << "      4242\n";
    EXPECT_EQ(deviceHolder("/dev/ttyDeckhandTest0", system.proc(), system.lock()), "cu, pid 4242");
}

TEST(DeviceHolder, IsEmptyWhenNothingTellsOrOnlyWeHoldIt) {
    FakeSystem system;
    system.process("120", "bash", {"/dev/pts/3"});
    system.process(std::to_string(getpid()), "us", {"/dev/ttyDeckhandTest0"});
    EXPECT_EQ(deviceHolder("/dev/ttyDeckhandTest0", system.proc(), system.lock()), "");
    std::ofstream(system.root / "lock" / "LCK..ttyDeckhandTest0") << "garbage\n";
    EXPECT_EQ(deviceHolder("/dev/ttyDeckhandTest0", system.proc(), system.lock()), "");
    EXPECT_EQ(deviceHolder("/dev/ttyDeckhandTest0", "/nonexistent/proc", "/nonexistent"), "");
}

// The controller on fakes: what the status bar's state label is told.
struct StateRig : ControllerOnFakes<RecordingSyscalls> {
    explicit StateRig(std::vector<std::optional<std::string>> ports)
        : ControllerOnFakes(std::move(ports)) {}
};

TEST(LineStateShown, OpenShowsTheSettingsAndCloseClearsThem) {
    StateRig rig({"/dev/ttyUSB0"});
    rig.controller.start();
    EXPECT_EQ(rig.panel.lineState, "");
    rig.syscalls.openFd = 7;
    rig.controller.toggleLine();
    EXPECT_EQ(rig.panel.lineState, "/dev/ttyUSB0 \u2014 38400 8O1");
    EXPECT_EQ(rig.panel.portStatus.text, "");
    rig.controller.toggleLine();
    EXPECT_EQ(rig.panel.lineState, "");
}

TEST(LineStateShown, AFailedOpenSaysWhyBesideTheUnchangedField) {
    StateRig rig({"/dev/ttyUSB0"});
    rig.controller.start();
    rig.syscalls.openFd = -1; // open fails with ENOENT
    rig.controller.toggleLine();
    EXPECT_EQ(rig.panel.portStatus.text, "Serial port in use");
    EXPECT_EQ(rig.panel.lineState, "Cannot open /dev/ttyUSB0: no such device (unplugged?)");
}

TEST(LineStateShown, NoPortsAtStartUpIsSaid) {
    StateRig rig(std::vector<std::optional<std::string>>{});
    rig.controller.start();
    EXPECT_EQ(rig.panel.lineState, "No serial ports found");
}

} // namespace
} // namespace deckhand::test
