// SPDX-License-Identifier: MIT
// The real program playing the line's faults on its pseudo-terminal: an echo,
// a controller at the far end, a deck set to another speed or parity.
#include "emulator/emulator_program.h"
#include "emulator/uart_model.h"
#include "support/deck_on_pty.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using deckhand::test::openRawLine;
using deckhand::test::Program;
using deckhand::test::readBytes;
using deckhand::test::writeBytes;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

const Bytes kDeviceTypeRequest = {0x00, 0x11, 0x11};
const Bytes kDeviceTypeReply = {0x12, 0x11, 0x20, 0x01, 0x44};

// Sets the controller's end of the line to `baud` and `parity` ('N', 'O', 'E').
bool setLine(int fd, speed_t baud, char parity) {
    struct termios attrs {};
    if (tcgetattr(fd, &attrs) != 0) return false;
    cfmakeraw(&attrs);
    cfsetspeed(&attrs, baud);
    attrs.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD);
    if (parity != 'N') attrs.c_cflag |= PARENB;
    if (parity == 'O') attrs.c_cflag |= PARODD;
    return tcsetattr(fd, TCSANOW, &attrs) == 0;
}

TEST(LineFaults, EchoSendsBackEveryByteAndNoReply) {
    Program program;
    ASSERT_TRUE(program.start({"--echo"}));
    const int fd = openRawLine(program.firstLine());
    ASSERT_GE(fd, 0);
    const Bytes odd = {0x00, 0x11, 0x11, 0xFF, 0x42};
    ASSERT_TRUE(writeBytes(fd, odd));
    EXPECT_EQ(readBytes(fd, odd.size()), odd);
    // Nothing more: the deck's reply to the device type request goes nowhere.
    EXPECT_TRUE(readBytes(fd, 1, 200ms).empty());
    ::close(fd);
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(), 0);
}

TEST(LineFaults, ControllerRoleSendsSensesInTurnAndAnswersNothing) {
    Program program;
    ASSERT_TRUE(program.start({"--role", "controller", "--command-every-ms", "20"}));
    const int fd = openRawLine(program.firstLine());
    ASSERT_GE(fd, 0);
    tcflush(fd, TCIFLUSH); // whatever waited for a reader
    ASSERT_TRUE(writeBytes(fd, kDeviceTypeRequest));
    const auto start = std::chrono::steady_clock::now();
    const Bytes got = readBytes(fd, 16, 1000ms);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(got.size(), 16u);
    // Four commands, status and time sense in turn, none a device type reply.
    const Bytes status = {0x61, 0x20, 0x05, 0x86};
    const Bytes time = {0x61, 0x0C, 0x01, 0x6E};
    const Bytes first(got.begin(), got.begin() + 4);
    const Bytes second(got.begin() + 4, got.begin() + 8);
    EXPECT_TRUE((first == status && second == time) || (first == time && second == status));
    EXPECT_EQ(Bytes(got.begin() + 8, got.begin() + 12), first);
    EXPECT_EQ(Bytes(got.begin() + 12, got.end()), second);
    // Three periods at least passed between the first and the last.
    EXPECT_GE(took, 50ms);
    ::close(fd);
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(), 0);
}

TEST(LineFaults, DeckAtItsOwnSettingsAnswersGarbledUntilTheLineMatches) {
    using deckhand::emulator::deliveredBytes;
    using deckhand::emulator::Parity;
    using deckhand::emulator::receiveAcross;
    using deckhand::emulator::UartSettings;
    Program program;
    ASSERT_TRUE(program.start({"--line-settings", "19200,8N1"}));
    const int fd = openRawLine(program.firstLine());
    ASSERT_GE(fd, 0);
    struct Row {
        speed_t speed;
        int baud;
        char parity;
    };
    // A pseudo-terminal drops PARENB from what is set (it keeps PARODD), so
    // odd parity and none are what the deck can tell apart on one.
    for (const Row row : {Row{B38400, 38400, 'O'}, Row{B19200, 19200, 'O'}, Row{B9600, 9600, 'N'},
                          Row{B19200, 19200, 'N'}}) {
        SCOPED_TRACE(std::to_string(row.baud) + row.parity);
        ASSERT_TRUE(setLine(fd, row.speed, row.parity));
        tcflush(fd, TCIFLUSH);
        ASSERT_TRUE(writeBytes(fd, kDeviceTypeRequest));
        const UartSettings line{row.baud, 8,
                                row.parity == 'N'   ? Parity::None
                                : row.parity == 'O' ? Parity::Odd
                                                    : Parity::Even};
        const Bytes expected =
            row.baud == 19200 && row.parity == 'N'
                ? kDeviceTypeReply
                : deliveredBytes(receiveAcross(kDeviceTypeReply, {19200, 8, Parity::None}, line),
                                 0);
        if (row.baud != 19200 || row.parity != 'N') {
            EXPECT_NE(expected, kDeviceTypeReply);
        }
        EXPECT_EQ(readBytes(fd, expected.size(), 1000ms), expected);
        EXPECT_TRUE(readBytes(fd, 1, 100ms).empty());
    }
    ::close(fd);
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(), 0);
}

} // namespace
