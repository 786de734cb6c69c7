// SPDX-License-Identifier: MIT
// openLine and closeLine on their own, through the syscall seam in memory:
// which stage fails, what is left open, what a close puts back.
#include "serial/line.h"
#include "support/fake_syscalls.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace deckhand::test {
namespace {

// The recording syscalls with one named call made to fail.
class FailingSyscalls : public RecordingSyscalls {
public:
    std::string failing;
    int error = EIO;

    int ioctlExclusive(int fd) override {
        return check("ioctlExclusive", RecordingSyscalls::ioctlExclusive(fd));
    }
    int ioctlGetExclusive(int, int* set) override {
        calls.push_back("ioctlGetExclusive");
        *set = 0;
        return 0;
    }
    int flock(int fd, int op) override { return check("flock", RecordingSyscalls::flock(fd, op)); }
    int fcntlSetFlags(int fd, int flags) override {
        return check("fcntlSetFlags", RecordingSyscalls::fcntlSetFlags(fd, flags));
    }
    int tcgetattr(int fd, struct termios* attrs) override {
        return check("tcgetattr", RecordingSyscalls::tcgetattr(fd, attrs));
    }
    int tcsetattr(int fd, int when, const struct termios* attrs) override {
        return check("tcsetattr", RecordingSyscalls::tcsetattr(fd, when, attrs));
    }
    int ioctlModemLines(int fd, int* bits) override {
        return check("ioctlModemLines", RecordingSyscalls::ioctlModemLines(fd, bits));
    }
    int tcdrain(int fd) override { return check("tcdrain", RecordingSyscalls::tcdrain(fd)); }

private:
    int check(const char* name, int result) {
        if (failing != name) return result;
        errno = error;
        return -1;
    }
};

struct StageCase {
    const char* name;
    const char* failing; // the call that fails; "open" by openFd < 0
    OpenStage stage;
    bool leftOpen;     // the descriptor is handed back for the caller to close
    bool settingsRead; // the close will write the port's settings back
};

void PrintTo(const StageCase& c, std::ostream* os) {
    *os << c.name;
}

class OpenStages : public ::testing::TestWithParam<StageCase> {};

TEST_P(OpenStages, NameTheStepThatFailedAndWhatTheCloseMustUndo) {
    const StageCase& c = GetParam();
    FailingSyscalls calls;
    calls.openFd = std::string(c.failing) == "open" ? -1 : 6;
    calls.failing = c.failing;
    calls.error = EACCES;

    OpenResult result = openLine(calls, "/dev/ttyX");
    EXPECT_EQ(result.failedAt, c.stage);
    EXPECT_EQ(result.ok(), c.stage == OpenStage::Done);
    if (c.stage != OpenStage::Done) {
        EXPECT_EQ(result.error, std::string(c.failing) == "open" ? ENOENT : EACCES);
    }
    EXPECT_EQ(result.line.fd >= 0, c.leftOpen);
    EXPECT_EQ(result.line.settingsRead, c.settingsRead);
    // The speeds are worked out just before the settings are applied.
    const bool reachedSettings = c.stage == OpenStage::SetAttributes || c.stage == OpenStage::Done;
    EXPECT_EQ(result.inputBaud.value_or(0), reachedSettings ? 38400 : 0);
    EXPECT_EQ(result.outputBaud.value_or(0), reachedSettings ? 38400 : 0);

    calls.calls.clear();
    const CloseResult closed = closeLine(calls, result.line);
    EXPECT_EQ(closed.drainError, 0);
    EXPECT_EQ(result.line.fd, -1);
    std::vector<std::string> expected;
    if (c.leftOpen) {
        expected.push_back("tcdrain");
        if (c.settingsRead) expected.push_back("tcsetattr");
        // Our open set the exclusive flag (it was clear), so the close clears it,
        // unless the lock was lost, which clears it at once.
        if (c.stage != OpenStage::Exclusive && c.stage != OpenStage::Lock)
            expected.push_back("ioctlNotExclusive");
        expected.push_back("close");
    }
    EXPECT_EQ(calls.calls, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, OpenStages,
    ::testing::Values(
        StageCase{"OpenRefused", "open", OpenStage::Open, false, false},
        StageCase{"ExclusiveRefused", "ioctlExclusive", OpenStage::Exclusive, true, false},
        StageCase{"LockHeld", "flock", OpenStage::Lock, true, false},
        StageCase{"BlockingRefused", "fcntlSetFlags", OpenStage::Blocking, true, false},
        StageCase{"SettingsUnreadable", "tcgetattr", OpenStage::GetAttributes, true, false},
        StageCase{"SettingsRefused", "tcsetattr", OpenStage::SetAttributes, true, true},
        StageCase{"Opened", "", OpenStage::Done, true, true},
        StageCase{"OpenedWithoutModemLines", "ioctlModemLines", OpenStage::Done, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OpenLine, ReportsTheModemLinesOrWhyThereAreNone) {
    FailingSyscalls calls;
    calls.openFd = 6;
    OpenResult result = openLine(calls, "/dev/ttyX");
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.modemLines, 0);

    calls.failing = "ioctlModemLines";
    calls.error = ENOTTY;
    result = openLine(calls, "/dev/ttyX");
    ASSERT_TRUE(result.ok());
    EXPECT_FALSE(result.modemLines);
    EXPECT_EQ(result.modemError, ENOTTY);
}

TEST(CloseLine, ReportsAFailedDrainAndStillCloses) {
    FailingSyscalls calls;
    calls.openFd = 6;
    OpenResult result = openLine(calls, "/dev/ttyX");
    ASSERT_TRUE(result.ok());
    calls.failing = "tcdrain";
    calls.error = EINTR;
    const CloseResult closed = closeLine(calls, result.line);
    EXPECT_EQ(closed.drainError, EINTR);
    EXPECT_EQ(calls.calls.back(), "close");
    // A second close of the same line does nothing.
    calls.calls.clear();
    closeLine(calls, result.line);
    EXPECT_TRUE(calls.calls.empty());
}

} // namespace
} // namespace deckhand::test
