// SPDX-License-Identifier: MIT
// The canned command table checked byte by byte against the manual, its framing, hex and marks.
#include "app/serial_controller.h"
#include "protocol/catalogue.h"
#include "support/fakes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iomanip>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace deckhand::test {
namespace {

using ByteVector = std::vector<uint8_t>;

void printBytes(const ByteVector& bytes, std::ostream* os) {
    *os << "{";
    for (uint8_t b : bytes)
        *os << " " << std::hex << std::setw(2) << std::setfill('0') << int(b);
    *os << std::dec << " }";
}

// The command table as the deck's manual lists it, written out by hand.
const std::vector<ByteVector> kExpectedTable = {
    {0x00, 0x11, 0x11},       // 0 device type request
    {0x10, 0x01, 0x11},       // 1 acknowledge
    {0x11, 0x12, 0x23},       // 2 not-acknowledge, stored without its data byte
    {0x20, 0x00, 0x20},       // 3 stop
    {0x20, 0x01, 0x21},       // 4 play
    {0x20, 0x02, 0x22},       // 5 record
    {0x20, 0x0F, 0x2F},       // 6 eject
    {0x20, 0x10, 0x30},       // 7 fast forward
    {0x20, 0x20, 0x40},       // 8 rewind
    {0x61, 0x0C, 0x01, 0x6E}, // 9 current time sense, LTC
    {0x61, 0x0C, 0x02, 0x6F}, // 10 current time sense, VITC
    {0x61, 0x20, 0x09, 0x8A}, // 11 status sense, bytes 0 to 8
    {0x61, 0x20, 0x2A, 0xAB}, // 12 status sense, bytes 2 to 11
};

// A controller on in-memory seams; the line, when opened, goes nowhere.
struct TableRig : ControllerOnFakes<RecordingSyscalls> {
    TableRig() : ControllerOnFakes(std::vector<std::optional<std::string>>{"/dev/ttyUSB0"}) {
        controller.start();
    }
    void openLine() {
        syscalls.openFd = 5;
        controller.openPort();
        ASSERT_EQ(controller.fileDescriptor(), 5);
        syscalls.writes.clear();
    }
};

TEST(CommandTable, HoldsTheThirteenMessagesWithTheirStoredLengths) {
    TableRig rig;
    const auto& table = rig.controller.commandArray();
    ASSERT_EQ(table.size(), kExpectedTable.size());
    for (size_t i = 0; i < table.size(); ++i) {
        // The stored bytes, length included (not derived from the count nibble).
        EXPECT_EQ(table[i], kExpectedTable[i]) << "index " << i;
    }
    ASSERT_EQ(kCommands.size(), kExpectedTable.size());
    for (size_t i = 0; i < kCommands.size(); ++i)
        EXPECT_EQ(ByteVector(kCommands[i].message.begin(), kCommands[i].message.end()),
                  kExpectedTable[i])
            << "index " << i;
}

TEST(CommandTable, NotAcknowledgeIsThreeBytesDespiteItsCountNibble) {
    TableRig rig;
    EXPECT_EQ(rig.controller.commandArray()[2], (ByteVector{0x11, 0x12, 0x23}));
    EXPECT_EQ(messageLength(0x11), 4);
}

TEST(CommandTable, EveryMessageEndsWithTheLowByteOfItsSum) {
    TableRig rig;
    for (const ByteVector& message : rig.controller.commandArray()) {
        unsigned sum = 0;
        for (size_t i = 0; i + 1 < message.size(); ++i)
            sum += message[i];
        EXPECT_EQ(message.back(), sum & 0xFF);
        EXPECT_EQ(checksum(Bytes(message.data(), message.size() - 1)), message.back());
    }
}

TEST(CommandTable, EachIndexIsWrittenAsItsBytesAlone) {
    // A catalogue row without its expected bytes fails here, not past the table's end.
    ASSERT_EQ(static_cast<size_t>(kCommandCount), kExpectedTable.size());
    TableRig rig;
    rig.openLine();
    for (int index = 0; index < kCommandCount; ++index) {
        rig.syscalls.writes.clear();
        rig.controller.sendCommand(index);
        ASSERT_EQ(rig.syscalls.writes.size(), 1u) << "index " << index;
        EXPECT_EQ(rig.syscalls.writes[0], kExpectedTable[index]) << "index " << index;
        EXPECT_EQ(rig.controller.xmtLength(), static_cast<int>(kExpectedTable[index].size()));
    }
}

TEST(CommandTable, ShownAsHexForEveryIndexAndRefusedOutsideIt) {
    TableRig rig;
    const std::vector<std::string> shown = {
        "0x00  11  11  ",     "0x10  01  11  ",     "0x11  12  23  ",     "0x20  00  20  ",
        "0x20  01  21  ",     "0x20  02  22  ",     "0x20  0f  2f  ",     "0x20  10  30  ",
        "0x20  20  40  ",     "0x61  0c  01  6e  ", "0x61  0c  02  6f  ", "0x61  20  09  8a  ",
        "0x61  20  2a  ab  ",
    };
    for (int index = 0; index < static_cast<int>(shown.size()); ++index) {
        rig.controller.showSentBytes(index);
        EXPECT_EQ(rig.panel.xmt.text, shown[index]) << "index " << index;
    }
    for (int index : {-1, kCommandCount, 1000}) {
        rig.controller.showSentBytes(index);
        EXPECT_EQ(rig.panel.xmt.text, "Invalid command index: " + std::to_string(index) + "\n");
    }
}

TEST(PollSequence, IsDeviceTypeThenTimeCodesWithOneStatusSense) {
    TableRig rig;
    const std::vector<int> expected = {0, 9, 9, 11, 9, 9, 9};
    EXPECT_EQ(rig.controller.autoCommandArray(), expected);
    EXPECT_EQ(std::vector<int>(kPollSequence.begin(), kPollSequence.end()), expected);
}

struct FramingCase {
    uint8_t firstByte;
    int length;
};

void PrintTo(const FramingCase& c, std::ostream* os) {
    *os << "first byte 0x" << std::hex << int(c.firstByte);
}

class Framing : public ::testing::TestWithParam<FramingCase> {};

TEST_P(Framing, LengthComesFromTheCountNibble) {
    EXPECT_EQ(messageLength(GetParam().firstByte), GetParam().length);
}

INSTANTIATE_TEST_SUITE_P(FirstBytes, Framing,
                         ::testing::Values(FramingCase{0x10, 3}, FramingCase{0x00, 3},
                                           FramingCase{0x20, 3}, FramingCase{0x11, 4},
                                           FramingCase{0x12, 5}, FramingCase{0x74, 7},
                                           FramingCase{0x79, 12}, FramingCase{0x7A, 13},
                                           FramingCase{0x7F, 18}, FramingCase{0xF0, 3},
                                           FramingCase{0xFF, 18}));

struct HexCase {
    ByteVector bytes;
    std::string text;
};

void PrintTo(const HexCase& c, std::ostream* os) {
    printBytes(c.bytes, os);
}

class HexText : public ::testing::TestWithParam<HexCase> {};

TEST_P(HexText, PrefixThenTwoLowercaseDigitsAndTwoSpacesPerByte) {
    EXPECT_EQ(hexText(GetParam().bytes), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Bytes, HexText,
                         ::testing::Values(HexCase{{}, "0x"}, HexCase{{0x00}, "0x00  "},
                                           HexCase{{0x10, 0x01, 0x11}, "0x10  01  11  "},
                                           HexCase{{0xAB, 0x0F, 0xFF}, "0xab  0f  ff  "},
                                           HexCase{{0x74, 0x04, 0x12, 0x34, 0x56, 0x23, 0x3F},
                                                   "0x74  04  12  34  56  23  3f  "}));

struct MarkCase {
    ByteVector reply;
    std::string mark;
};

void PrintTo(const MarkCase& c, std::ostream* os) {
    printBytes(c.reply, os);
}

class ReplyMark : public ::testing::TestWithParam<MarkCase> {};

TEST_P(ReplyMark, MarksAcknowledgeExactlyAndEveryNotAcknowledge) {
    EXPECT_EQ(std::string(replyMark(GetParam().reply)), GetParam().mark);
}

INSTANTIATE_TEST_SUITE_P(Replies, ReplyMark,
                         ::testing::Values(MarkCase{{0x10, 0x01, 0x11}, "  (Ack)"},
                                           MarkCase{{0x11, 0x12, 0x23, 0x46}, "  (Nak)"},
                                           MarkCase{{0x11, 0x12, 0x01, 0x24}, "  (Nak)"},
                                           MarkCase{{0x11, 0x12, 0x04, 0x27}, "  (Nak)"},
                                           MarkCase{{0x11, 0x12, 0x23}, "  (Nak)"},
                                           // The acknowledge test stays exact.
                                           MarkCase{{0x10, 0x01, 0x12}, ""},
                                           MarkCase{{0x10, 0x02, 0x12}, ""},
                                           MarkCase{{0x00, 0x01, 0x11}, ""},
                                           // Neighbours of the not-acknowledge.
                                           MarkCase{{0x11, 0x13, 0x23, 0x47}, ""},
                                           MarkCase{{0x12, 0x12, 0x23, 0x46, 0x00}, ""},
                                           MarkCase{{0x12, 0x11, 0x20, 0x01, 0x44}, ""},
                                           // Too short to carry either.
                                           MarkCase{{0x10, 0x01}, ""}, MarkCase{{0x11, 0x12}, ""},
                                           MarkCase{{0x10}, ""}, MarkCase{{}, ""}));

} // namespace
} // namespace deckhand::test
