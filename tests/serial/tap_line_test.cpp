// SPDX-License-Identifier: MIT
// Tap ports on a real pseudo-terminal: parity marks on, a data 0xFF doubled,
// no driver counters, the latency timer from sysfs, the settings put back.
#include "serial/tap_line.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace deckhand::test {
namespace {

struct Pty {
    Pty() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0)
            slave = ::ptsname(master);
    }
    ~Pty() {
        if (master >= 0) ::close(master);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    int master = -1;
    std::string slave;
};

std::vector<uint8_t> readWithin(int fd, size_t want) {
    std::vector<uint8_t> got;
    for (int tries = 0; tries < 50 && got.size() < want; ++tries) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        uint8_t buffer[64];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

TEST(TapLine, MarksOnAndADataFfComesDoubledThenTheSettingsGoBack) {
    Pty pty;
    ASSERT_FALSE(pty.slave.empty());
    const int held = ::open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    struct termios before {};
    ASSERT_EQ(::tcgetattr(held, &before), 0);

    Syscalls calls;
    TapOpenResult tap = openTapLine(calls, pty.slave.c_str(), "/nonexistent-sysfs");
    ASSERT_TRUE(tap.open.ok());
    EXPECT_TRUE(tap.marks);
    EXPECT_FALSE(tap.counters.has_value()) << "a pseudo-terminal keeps no error counters";
    EXPECT_FALSE(tap.latencyTimerMs.has_value());
    EXPECT_EQ(tap.stampUncertaintyUs, kPollGranularityUs);

    struct termios during {};
    ASSERT_EQ(::tcgetattr(held, &during), 0);
    EXPECT_NE(during.c_iflag & INPCK, 0U);
    EXPECT_NE(during.c_iflag & PARMRK, 0U);
    EXPECT_EQ(during.c_iflag & (IGNPAR | ISTRIP), 0U);

    const uint8_t line[] = {0x44, 0x05, 0xFF, 0x00, 0x00, 0x00, 0x48};
    ASSERT_EQ(::write(pty.master, line, sizeof line), static_cast<ssize_t>(sizeof line));
    EXPECT_EQ(readWithin(tap.open.line.fd, 8),
              (std::vector<uint8_t>{0x44, 0x05, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x48}));

    const CloseResult closed = closeLine(calls, tap.open.line);
    EXPECT_EQ(closed.restoreError, 0);
    struct termios after {};
    ASSERT_EQ(::tcgetattr(held, &after), 0);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
    ::close(held);
}

TEST(TapLine, TheLatencyTimerIsTheStampUncertainty) {
    Pty pty;
    ASSERT_FALSE(pty.slave.empty());
    char dirTemplate[] = "/tmp/deckhand-sysfs-XXXXXX";
    ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
    const std::filesystem::path root = dirTemplate;
    const std::string name = std::filesystem::path(pty.slave).filename();
    const auto device = root / "class/tty" / name / "device";
    std::filesystem::create_directories(device);
    std::ofstream(device / "latency_timer") << "16\n";

    Syscalls calls;
    TapOpenResult tap = openTapLine(calls, pty.slave.c_str(), root.string());
    ASSERT_TRUE(tap.open.ok());
    EXPECT_EQ(tap.latencyTimerMs, 16);
    EXPECT_EQ(tap.stampUncertaintyUs, 16'000U);
    closeLine(calls, tap.open.line);
    std::filesystem::remove_all(root);
}

TEST(TapLine, CountersGrownNamesWhatGrew) {
    LineCounters before;
    LineCounters now;
    EXPECT_EQ(countersGrown(before, now), "");
    now.parity = 2;
    now.brk = 1;
    EXPECT_EQ(countersGrown(before, now), "parity +2, break +1");
}

} // namespace
} // namespace deckhand::test
