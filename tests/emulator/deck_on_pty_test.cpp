// SPDX-License-Identifier: MIT
// The deck on a real pseudo-terminal, through the fixture other line tests
// use: exchanges, fault modes on the wire, trace, injection.
#include "support/deck_on_pty.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

using deckhand::emulator::DeckOptions;
using deckhand::emulator::Transport;
using deckhand::test::DeckOnPty;
using deckhand::test::openRawLine;
using deckhand::test::readBytes;
using deckhand::test::writeBytes;
using Bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;

const Bytes kDeviceTypeRequest = {0x00, 0x11, 0x11};
const Bytes kDeviceType = {0x12, 0x11, 0x20, 0x01, 0x44};
const Bytes kPlay = {0x20, 0x01, 0x21};
const Bytes kAck = {0x10, 0x01, 0x11};
const Bytes kStatusSense = {0x61, 0x20, 0x09, 0x8A};

class DeckOnPtyTest : public ::testing::Test {
protected:
    void open(DeckOnPty& deck) {
        ASSERT_TRUE(deck.ok());
        fd = openRawLine(deck.path());
        ASSERT_GE(fd, 0);
    }
    ~DeckOnPtyTest() override {
        if (fd >= 0) ::close(fd);
    }
    Bytes exchange(const Bytes& command, size_t replyLength) {
        EXPECT_TRUE(writeBytes(fd, command));
        return readBytes(fd, replyLength);
    }
    int fd = -1;
};

TEST_F(DeckOnPtyTest, AnswersAndTracesWhatArrived) {
    DeckOnPty deck;
    open(deck);
    EXPECT_EQ(deck.path().rfind("/dev/pts/", 0), 0u);
    EXPECT_EQ(exchange(kDeviceTypeRequest, 5), kDeviceType);
    EXPECT_EQ(exchange(kPlay, 3), kAck);
    EXPECT_EQ(exchange(kStatusSense, 12),
              (Bytes{0x79, 0x20, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x9A}));
    EXPECT_EQ(deck.deck().transport(), Transport::Playing);

    ASSERT_TRUE(deck.waitForCommands(3));
    const auto trace = deck.trace();
    ASSERT_EQ(trace.size(), 3u);
    EXPECT_EQ(trace[0].bytes, kDeviceTypeRequest);
    EXPECT_EQ(trace[1].bytes, kPlay);
    EXPECT_EQ(trace[2].bytes, kStatusSense);
    EXPECT_LE(trace[0].microseconds, trace[1].microseconds);
    EXPECT_LE(trace[1].microseconds, trace[2].microseconds);

    deck.clearTrace();
    EXPECT_TRUE(deck.trace().empty());
}

TEST_F(DeckOnPtyTest, SurvivesTheControllerClosingAndReopening) {
    DeckOnPty deck;
    for (int round = 0; round < 3; ++round) {
        open(deck);
        EXPECT_EQ(exchange(kDeviceTypeRequest, 5), kDeviceType) << round;
        ::close(fd);
        fd = -1;
    }
}

TEST_F(DeckOnPtyTest, StalledPartialCommandGetsNoReply) {
    DeckOnPty deck;
    open(deck);
    // Deckhand's stored NAK: three bytes, though its first announces four.
    ASSERT_TRUE(writeBytes(fd, {0x11, 0x12, 0x23}));
    ASSERT_TRUE(deck.waitForCommands(1));
    EXPECT_EQ(deck.trace()[0].bytes, (Bytes{0x11, 0x12, 0x23}));
    // Once dropped, the next command is answered on its own.
    EXPECT_EQ(exchange(kDeviceTypeRequest, 5), kDeviceType);
}

TEST_F(DeckOnPtyTest, FaultModesOnTheWire) {
    DeckOptions late;
    late.lateReplyUs = 20'000;
    DeckOptions garbage;
    garbage.garbage = true;
    DeckOptions truncated;
    truncated.truncate = 3;
    DeckOptions badChecksum;
    badChecksum.badChecksum = true;
    DeckOptions nakAll;
    nakAll.nakAll = true;
    DeckOptions slow;
    slow.slowBytesUs = 2'000;
    slow.latencyUs = 3'000;
    const struct {
        const char* name;
        DeckOptions options;
        Bytes line; // everything the command brings back
    } cases[] = {
        {"late reply", late, {0x12, 0x11, 0x20, 0x01, 0x44, 0x12, 0x11, 0x20, 0x01, 0x44}},
        {"garbage", garbage, {0xF0, 0x0F, 0xA5, 0x12, 0x11, 0x20, 0x01, 0x44}},
        {"truncate", truncated, {0x12, 0x11, 0x20}},
        {"bad checksum", badChecksum, {0x12, 0x11, 0x20, 0x01, 0xBB}},
        {"nak all", nakAll, {0x11, 0x12, 0x01, 0x24}},
        {"slow bytes after latency", slow, kDeviceType},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeckOnPty deck(c.options);
        open(deck);
        EXPECT_EQ(exchange(kDeviceTypeRequest, c.line.size()), c.line);
        ::close(fd);
        fd = -1;
    }
}

TEST_F(DeckOnPtyTest, SilentDeckSendsNothing) {
    DeckOptions options;
    options.silent = true;
    DeckOnPty deck(options);
    open(deck);
    ASSERT_TRUE(writeBytes(fd, kDeviceTypeRequest));
    ASSERT_TRUE(deck.waitForCommands(1));
    // Then a byte injected behind it is the first thing on the line.
    deck.inject({0x5A});
    EXPECT_EQ(readBytes(fd, 1), Bytes{0x5A});
}

TEST_F(DeckOnPtyTest, DelayedRepliesDoNotLoseOrReorderLaterCommands) {
    DeckOptions options;
    options.latencyUs = 5'000;
    options.slowBytesUs = 1'000;
    DeckOnPty deck(options);
    open(deck);
    // Three commands in one write, then a fourth while replies are going out.
    ASSERT_TRUE(writeBytes(fd, {0x00, 0x11, 0x11, 0x20, 0x10, 0x30, 0x61, 0x20, 0x11, 0x92}));
    EXPECT_EQ(readBytes(fd, 1), Bytes{0x12});
    ASSERT_TRUE(writeBytes(fd, {0x20, 0x00, 0x20}));
    EXPECT_EQ(readBytes(fd, 14), (Bytes{0x11, 0x20, 0x01, 0x44, 0x10, 0x01, 0x11, 0x71, 0x20, 0x04,
                                        0x95, 0x10, 0x01, 0x11}));
    ASSERT_TRUE(deck.waitForCommands(4));
    EXPECT_EQ(deck.trace().size(), 4u);
}

TEST_F(DeckOnPtyTest, OptionsChangeWhileServing) {
    DeckOnPty deck;
    open(deck);
    EXPECT_EQ(exchange(kPlay, 3), kAck);
    DeckOptions options;
    options.deviceType = 0x20E0;
    options.badChecksum = true;
    deck.setOptions(options);
    EXPECT_EQ(deck.options().deviceType, 0x20E0);
    EXPECT_EQ(exchange(kDeviceTypeRequest, 5), (Bytes{0x12, 0x11, 0x20, 0xE0, 0xDC}));
    deck.setOptions({});
    EXPECT_EQ(exchange(kDeviceTypeRequest, 5), kDeviceType);
    // The tape kept playing through the changes.
    EXPECT_EQ(deck.deck().transport(), Transport::Playing);
}

TEST_F(DeckOnPtyTest, InjectPutsBytesOnTheLine) {
    DeckOnPty deck;
    open(deck);
    deck.inject({0x10, 0x01});
    EXPECT_EQ(readBytes(fd, 2), (Bytes{0x10, 0x01}));
    EXPECT_EQ(exchange(kDeviceTypeRequest, 5), kDeviceType);
}

} // namespace
