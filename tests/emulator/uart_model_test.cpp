// SPDX-License-Identifier: MIT
// The line model: bytes sent at one setting and framed at another, each case
// worked out by hand from the bits on the wire.
#include "emulator/uart_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using deckhand::emulator::deliveredBytes;
using deckhand::emulator::Parity;
using deckhand::emulator::parseLineSettings;
using deckhand::emulator::receiveAcross;
using deckhand::emulator::ReceivedChar;
using deckhand::emulator::settingsOf;
using deckhand::emulator::settingsText;
using deckhand::emulator::UartSettings;

constexpr ReceivedChar ok(uint8_t byte) {
    return {byte, false, false, false};
}
constexpr ReceivedChar parityError(uint8_t byte) {
    return {byte, true, false, false};
}
constexpr ReceivedChar framingError(uint8_t byte) {
    return {byte, false, true, false};
}
constexpr ReceivedChar lineBreak() {
    return {0x00, false, true, true};
}

struct Case {
    const char* why;
    UartSettings sender;
    UartSettings receiver;
    std::vector<uint8_t> sent;
    std::vector<ReceivedChar> received;
};

constexpr UartSettings at(int baud, Parity parity) {
    return {baud, 8, parity};
}

TEST(UartModel, TableOfWorkedCases) {
    const Case cases[] = {
        {"the same settings pass every byte",
         at(38400, Parity::Odd),
         at(38400, Parity::Odd),
         {0x00, 0xA5, 0xFF},
         {ok(0x00), ok(0xA5), ok(0xFF)}},
        // One sender bit lasts two receiver bits: the start bit covers receiver
        // bits 0 and 1, so data bit 0 (sampled at 1.5) reads the start bit.
        {"twice as slow: FF loses bit 0",
         at(19200, Parity::None),
         at(38400, Parity::None),
         {0xFF},
         {ok(0xFE)}},
        // Zeros through receiver bit 18: the stop bit sampled at 9.5 is low.
        {"twice as slow: 00 is a break",
         at(19200, Parity::None),
         at(38400, Parity::None),
         {0x00},
         {lineBreak()}},
        // Four receiver bits per sender bit. 0F: low 0-4, high 4-20, low 20-36,
        // high 36-40. The first frame reads bits at 1.5..8.5: 0,0,0,1,1,1,1,1 =
        // F8, stop at 9.5 high. The fall at 20 starts a second frame of zeros
        // whose stop at 29.5 is low.
        {"four times as slow: one byte makes two",
         at(9600, Parity::None),
         at(38400, Parity::None),
         {0x0F},
         {ok(0xF8), lineBreak()}},
        // 1.5 sender bits per receiver bit: data samples at sender bits 2.25,
        // 3.75, 5.25, 6.75, 8.25, 9.75 (the stop bit), 11.25, 12.75 (idle).
        {"faster sender: 00 reads E0",
         at(57600, Parity::None),
         at(38400, Parity::None),
         {0x00},
         {ok(0xE0)}},
        // No parity sent: the receiver takes the stop bit (1) as its parity
        // bit. 01 has one 1, so odd parity wants 0: a parity error. 03 wants 1.
        {"no parity sent, odd expected",
         at(38400, Parity::None),
         at(38400, Parity::Odd),
         {0x01},
         {parityError(0x01)}},
        {"no parity sent, odd expected, even count",
         at(38400, Parity::None),
         at(38400, Parity::Odd),
         {0x03},
         {ok(0x03)}},
        // Back to back the receiver's stop bit (10) is the next start bit: a
        // framing error. It hunts from 10.5, sees the line high at 11 and 12
        // and falls at 13 (data bit 2 of the second 03); that frame reads bits
        // 14-21: 0,0,0,0,0,1,1,1 = E0, three ones with parity 1: an error.
        {"no parity sent, back to back",
         at(38400, Parity::None),
         at(38400, Parity::Odd),
         {0x03, 0x03},
         {framingError(0x03), parityError(0xE0)}},
        // Odd parity sent, none expected: the parity bit is read as the stop
        // bit. 00 sends parity 1 (fine); 01 sends 0 (a framing error).
        {"odd parity sent, none expected",
         at(38400, Parity::Odd),
         at(38400, Parity::None),
         {0x00, 0x01},
         {ok(0x00), framingError(0x01)}},
        // Even parity sent, odd expected: every parity bit is the other one.
        {"even sent, odd expected",
         at(38400, Parity::Even),
         at(38400, Parity::Odd),
         {0x00, 0x11},
         {parityError(0x00), parityError(0x11)}},
        {"nothing sent, nothing framed", at(9600, Parity::Odd), at(38400, Parity::Odd), {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(receiveAcross(c.sent, c.sender, c.receiver), c.received);
    }
}

TEST(UartModel, TheTerminalLayerHandsOnWhatItsFlagsSay) {
    const std::vector<ReceivedChar> chars = {ok(0x41), parityError(0x42), lineBreak(), ok(0xFF)};
    struct Row {
        const char* why;
        tcflag_t flags;
        std::vector<uint8_t> bytes;
    };
    const Row rows[] = {
        {"raw: errors unseen", 0, {0x41, 0x42, 0x00, 0xFF}},
        {"INPCK: an error reads 00", INPCK, {0x41, 0x00, 0x00, 0xFF}},
        {"INPCK IGNPAR: dropped", INPCK | IGNPAR, {0x41, 0x00, 0xFF}},
        {"INPCK PARMRK: marked",
         INPCK | PARMRK,
         {0x41, 0xFF, 0x00, 0x42, 0xFF, 0x00, 0x00, 0xFF, 0xFF}},
        {"IGNBRK: the break dropped", IGNBRK, {0x41, 0x42, 0xFF}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        EXPECT_EQ(deliveredBytes(chars, row.flags), row.bytes);
    }
}

TEST(UartModel, SettingsAreReadFromTextAndFromATermios) {
    ASSERT_TRUE(parseLineSettings("19200,8N1"));
    EXPECT_EQ(*parseLineSettings("19200,8N1"), at(19200, Parity::None));
    EXPECT_EQ(*parseLineSettings("115200,8E1"), at(115200, Parity::Even));
    EXPECT_EQ(settingsText(*parseLineSettings("38400,8O1")), "38400 8O1");
    for (const char* bad : {"", "19200", "19200,7N1", "19201,8N1", ",8N1", "19200,8n1", "x,8N1"})
        EXPECT_FALSE(parseLineSettings(bad)) << bad;

    struct termios attrs {};
    cfsetspeed(&attrs, B57600);
    attrs.c_cflag |= CS8 | PARENB;
    EXPECT_EQ(settingsOf(attrs), at(57600, Parity::Even));
    attrs.c_cflag |= PARODD;
    EXPECT_EQ(settingsOf(attrs), at(57600, Parity::Odd));
    attrs.c_cflag &= ~static_cast<tcflag_t>(PARENB);
    EXPECT_EQ(settingsOf(attrs), at(57600, Parity::None));
    // A pseudo-terminal's slave: PARENB gone, PARODD kept.
    attrs.c_cflag |= PARODD;
    EXPECT_EQ(settingsOf(attrs, false), at(57600, Parity::Odd));
    attrs.c_cflag &= ~static_cast<tcflag_t>(PARODD);
    EXPECT_EQ(settingsOf(attrs, false), at(57600, Parity::None));
}

} // namespace
