// SPDX-License-Identifier: MIT
// The libraries without a controller or a panel, as another front end would
// use them: open the emulated deck's line, run one exchange, decode it, close.
#include "protocol/catalogue.h"
#include "protocol/decode.h"
#include "serial/exchange.h"
#include "serial/line.h"
#include "support/deck_on_pty.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#include <variant>

namespace deckhand::test {
namespace {

struct termios settingsOf(const std::string& path) {
    struct termios attrs;
    std::memset(&attrs, 0, sizeof attrs);
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::tcgetattr(fd, &attrs);
        ::close(fd);
    }
    return attrs;
}

TEST(LibrariesAlone, OpenExchangeDecodeAndCloseAgainstTheEmulatedDeck) {
    DeckOnPty deck;
    ASSERT_TRUE(deck.ok());
    const struct termios before = settingsOf(deck.path());

    Syscalls calls;
    SteadyClock clock;
    OpenResult opened = openLine(calls, deck.path().c_str());
    ASSERT_TRUE(opened.ok()) << static_cast<int>(opened.failedAt) << " " << opened.error;

    const Bytes request = kCommands[kDeviceTypeRequestIndex].message;
    ASSERT_EQ(sendMessage(calls, opened.line.fd, request), static_cast<ssize_t>(request.size()));
    std::array<uint8_t, 256> buffer{};
    const Reply reply = receiveReply(calls, clock, opened.line.fd, buffer);
    ASSERT_EQ(reply.outcome, ReplyOutcome::Complete);
    const Bytes bytes(buffer.data(), static_cast<size_t>(reply.count));
    EXPECT_EQ(hexText(bytes), "0x12  11  20  01  44  ");
    const DeckReport report = decodeReply(bytes, request);
    ASSERT_TRUE(std::holds_alternative<ModelReport>(report));
    EXPECT_EQ(std::get<ModelReport>(report).text, "BVW-40");

    const Bytes sense = kCommands[kCurrTimeSenseLTCIndex].message;
    sendMessage(calls, opened.line.fd, sense);
    const Reply time = receiveReply(calls, clock, opened.line.fd, buffer);
    ASSERT_EQ(time.outcome, ReplyOutcome::Complete);
    const DeckReport timecode = decodeReply(Bytes(buffer.data(), 7), sense);
    ASSERT_TRUE(std::holds_alternative<TimecodeReport>(timecode));
    EXPECT_STREQ(timeSourceName(std::get<TimecodeReport>(timecode).kind), "LTC");

    const CloseResult closed = closeLine(calls, opened.line);
    EXPECT_EQ(closed.restoreError, 0);
    const struct termios after = settingsOf(deck.path());
    EXPECT_EQ(before.c_cflag, after.c_cflag);
    EXPECT_EQ(before.c_lflag, after.c_lflag);
    EXPECT_EQ(before.c_iflag, after.c_iflag);
    EXPECT_EQ(cfgetispeed(&before), cfgetispeed(&after));
}

} // namespace
} // namespace deckhand::test
