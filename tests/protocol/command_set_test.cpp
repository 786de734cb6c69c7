// SPDX-License-Identifier: MIT
// The whole command set: its rows, the canned catalogue inside it, the
// parameters typed for a command, the speed table and free hex entry.
// GCC 12 at -O3 takes std::vector's inlined comparison inside the
// std::set<ByteVector> below for a memcmp of up to SIZE_MAX bytes, a false
// -Wstringop-overread; it fires in the library's headers, so before them.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
#include "protocol/catalogue.h"
#include "protocol/command_set.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace deckhand {
namespace {

using ByteVector = std::vector<uint8_t>;

TEST(CommandSet, EveryCannedCommandIsARowWithTheSameBytes) {
    for (const Command& command : kCommands) {
        SCOPED_TRACE(std::string(command.name));
        const CommandRow* row = findCommandRow(command.name);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(commandRowFor(command.message), row);
        EXPECT_EQ(row->cmd1, command.message[0]);
        EXPECT_EQ(row->cmd2, command.message[1]);
        if (command.name == "Nak") {
            // The canned not-acknowledge is stored without its error byte.
            EXPECT_EQ(row->data, CommandData::Raw);
            continue;
        }
        const Encoded encoded = encodeCommand(*row, {});
        ASSERT_TRUE(encoded.ok()) << encoded.error;
        EXPECT_EQ(encoded.bytes, ByteVector(command.message.begin(), command.message.end()));
    }
}

TEST(CommandSet, RowsAreUniqueAndTheirDataFitsTheirCount) {
    std::set<std::string> names;
    std::set<ByteVector> commands;
    for (const CommandRow& row : commandSet()) {
        SCOPED_TRACE(std::string(row.name));
        EXPECT_TRUE(names.insert(std::string(row.name)).second);
        if (!row.alias.empty()) {
            EXPECT_TRUE(names.insert(std::string(row.alias)).second);
        }
        // Lower case with hyphens, as typed.
        for (char c : row.name) {
            EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') << c;
        }
        const ByteVector key = row.data == CommandData::Fixed
                                   ? ByteVector{row.cmd1, row.cmd2, row.fixed}
                                   : ByteVector{row.cmd1, row.cmd2};
        EXPECT_TRUE(commands.insert(key).second);
        const int group = row.cmd1 >> 4;
        EXPECT_TRUE(group == 0 || group == 1 || group == 2 || group == 4 || group == 6) << group;
        switch (row.data) {
        case CommandData::None: EXPECT_EQ(row.dataCount(), 0); break;
        case CommandData::Fixed:
        case CommandData::Speed:
        case CommandData::Count: EXPECT_EQ(row.dataCount(), 1); break;
        case CommandData::Speed2: EXPECT_EQ(row.dataCount(), 2); break;
        case CommandData::Timecode: EXPECT_EQ(row.dataCount(), 4); break;
        case CommandData::Raw: EXPECT_GE(row.dataCount(), 1); break;
        }
        // Sense requests are answered with data, everything sent otherwise
        // with an acknowledge (the device type request with its type).
        if (group == 6) {
            EXPECT_TRUE(row.reply == ReplyExpected::TimeData ||
                        row.reply == ReplyExpected::StatusData ||
                        row.reply == ReplyExpected::SenseData);
        } else if (group == 1) {
            EXPECT_EQ(row.reply, ReplyExpected::None);
        } else if (row.cmd2 != 0x11 || group != 0) {
            EXPECT_EQ(row.reply, ReplyExpected::Ack);
        }
        if (row.reply == ReplyExpected::SenseData) {
            EXPECT_EQ(row.replyCommand, row.cmd2);
        }
    }
}

struct EncodeCase {
    const char* text;
    int fps;
    ByteVector bytes; // checksum written out by hand
};

void PrintTo(const EncodeCase& c, std::ostream* os) {
    *os << c.text;
}

class Encoding : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(Encoding, GivesTheMessage) {
    const auto encoded = encodeNamed(GetParam().text, GetParam().fps);
    ASSERT_TRUE(encoded.has_value());
    ASSERT_TRUE(encoded->ok()) << encoded->error;
    EXPECT_EQ(encoded->bytes, GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, Encoding,
    ::testing::Values(
        EncodeCase{"cue 01:00:00:00", 30, {0x24, 0x31, 0x00, 0x00, 0x00, 0x01, 0x56}},
        EncodeCase{"cue-up-with-data 23:59:59:29", 30, {0x24, 0x31, 0x29, 0x59, 0x59, 0x23, 0x53}},
        EncodeCase{"CUE 00:00:00:24", 25, {0x24, 0x31, 0x24, 0x00, 0x00, 0x00, 0x79}},
        EncodeCase{"cue 10:20:30;15", 30, {0x24, 0x31, 0x15, 0x30, 0x20, 0x10, 0xCA}},
        EncodeCase{"shuttle -32", 30, {0x21, 0x23, 0x20, 0x64}},
        EncodeCase{"shuttle 32", 30, {0x21, 0x13, 0x20, 0x54}},
        EncodeCase{"shuttle 0", 30, {0x21, 0x13, 0x00, 0x34}},
        EncodeCase{"jog 1", 30, {0x21, 0x11, 0x01, 0x33}},
        EncodeCase{"jog -1", 30, {0x21, 0x21, 0x01, 0x43}},
        EncodeCase{"var 64", 30, {0x21, 0x12, 0x40, 0x73}},
        EncodeCase{"shuttle-reverse 79", 30, {0x21, 0x23, 0x4F, 0x93}},
        EncodeCase{"shuttle-forward-fine 64 128", 30, {0x22, 0x13, 0x40, 0x80, 0xF5}},
        EncodeCase{"timer-1-sense", 30, {0x61, 0x0C, 0x04, 0x71}},
        EncodeCase{"timer-2-sense", 30, {0x61, 0x0C, 0x08, 0x75}},
        EncodeCase{"user-bits-sense", 30, {0x61, 0x0C, 0x10, 0x7D}},
        EncodeCase{"in-data-sense", 30, {0x60, 0x10, 0x70}},
        EncodeCase{"out-data-sense", 30, {0x60, 0x11, 0x71}},
        EncodeCase{"current-time-sense 03", 30, {0x61, 0x0C, 0x03, 0x70}},
        EncodeCase{"status-sense 2 10", 30, {0x61, 0x20, 0x2A, 0xAB}},
        EncodeCase{"status-sense 0 9", 30, {0x61, 0x20, 0x09, 0x8A}},
        EncodeCase{"local-disable", 30, {0x00, 0x0C, 0x0C}},
        EncodeCase{"local-enable", 30, {0x00, 0x1D, 0x1D}},
        EncodeCase{"standby-on", 30, {0x20, 0x05, 0x25}},
        EncodeCase{"preroll", 30, {0x20, 0x30, 0x50}},
        EncodeCase{"timer-1-preset 10:20:30:15", 30, {0x44, 0x00, 0x15, 0x30, 0x20, 0x10, 0xB9}},
        EncodeCase{"user-bits-preset 12 34 56 78", 30, {0x44, 0x05, 0x12, 0x34, 0x56, 0x78, 0x5D}},
        EncodeCase{"Fast Forward", 30, {0x20, 0x10, 0x30}}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

struct RefusedCase {
    const char* text;
    int fps;
    const char* errorPart;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.text;
}

class Refusals : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(Refusals, SayWhy) {
    const auto encoded = encodeNamed(GetParam().text, GetParam().fps);
    ASSERT_TRUE(encoded.has_value());
    EXPECT_FALSE(encoded->ok());
    EXPECT_TRUE(encoded->bytes.empty());
    EXPECT_NE(encoded->error.find(GetParam().errorPart), std::string::npos) << encoded->error;
}

INSTANTIATE_TEST_SUITE_P(
    Parameters, Refusals,
    ::testing::Values(RefusedCase{"cue", 30, "takes a time code hh:mm:ss:ff"},
                      RefusedCase{"cue 1:00:00:00", 30, "bad time code '1:00:00:00'"},
                      RefusedCase{"cue 01-00-00-00", 30, "write hh:mm:ss:ff"},
                      RefusedCase{"cue 24:00:00:00", 30, "hours 24 out of range"},
                      RefusedCase{"cue 00:60:00:00", 30, "minutes 60 out of range"},
                      RefusedCase{"cue 00:00:60:00", 30, "seconds 60 out of range"},
                      RefusedCase{"cue 00:00:00:30", 30, "frames 30 out of range at 30 fps"},
                      RefusedCase{"cue 00:00:00:25", 25, "frames 25 out of range at 25 fps"},
                      RefusedCase{"cue 01:00:00:00 02:00:00:00", 30, "takes a time code"},
                      RefusedCase{"shuttle fast", 30, "bad speed 'fast' for shuttle"},
                      RefusedCase{"shuttle 256", 30, "bad speed '256'"},
                      RefusedCase{"shuttle -256", 30, "bad speed '-256'"},
                      RefusedCase{"shuttle 1.5", 30, "bad speed '1.5'"},
                      RefusedCase{"jog", 30, "jog takes one signed speed"},
                      RefusedCase{"shuttle-forward -1", 30, "bad speed '-1' for shuttle-forward"},
                      RefusedCase{"shuttle-forward-fine 64", 30, "takes a speed and a fraction"},
                      RefusedCase{"play 1", 30, "play takes no parameters"},
                      RefusedCase{"timer-1-sense 04", 30, "takes no parameters"},
                      RefusedCase{"status-sense 16 1", 30, "bad first status byte '16'"},
                      RefusedCase{"status-sense 0 0", 30, "bad count '0'"},
                      RefusedCase{"user-bits-preset 12 34", 30, "takes 4 hex bytes"},
                      RefusedCase{"current-time-sense zz", 30, "'z' is no hex digit"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(CommandSetNames, AnUnknownFirstWordIsNoCommand) {
    EXPECT_FALSE(encodeNamed("warp 1").has_value());
    EXPECT_FALSE(encodeNamed("20 01").has_value());
    EXPECT_FALSE(encodeNamed("").has_value());
    EXPECT_EQ(findCommandRow("CUE"), findCommandRow("cue-up-with-data"));
    EXPECT_EQ(findCommandRow("cue up with data"), findCommandRow("cue"));
}

TEST(SpeedTable, FollowsThePublishedCurve) {
    EXPECT_EQ(playSpeed(0), 0.0);
    EXPECT_NEAR(playSpeed(32), 0.1, 1e-12);
    EXPECT_NEAR(playSpeed(64), 1.0, 1e-12);
    EXPECT_NEAR(playSpeed(96), 10.0, 1e-9);
    EXPECT_NEAR(playSpeed(79), 2.94, 0.01);
    EXPECT_NEAR(playSpeed(118), 48.7, 0.1);
    EXPECT_EQ(speedData(0.0), 0);
    EXPECT_EQ(speedData(-3.0), 0);
    EXPECT_EQ(speedData(1.0), 64);
    EXPECT_EQ(speedData(1e9), 255);
    for (int data = 1; data < 256; ++data) {
        EXPECT_EQ(speedData(playSpeed(static_cast<uint8_t>(data))), data);
        EXPECT_LT(playSpeed(static_cast<uint8_t>(data - 1)), playSpeed(static_cast<uint8_t>(data)));
    }
}

TEST(BuildMessage, SetsTheCountAndAppendsTheChecksum) {
    const ByteVector data = {0x01, 0x02, 0x03};
    EXPECT_EQ(buildMessage(0x40, 0x99, data), (ByteVector{0x43, 0x99, 0x01, 0x02, 0x03, 0xE2}));
    EXPECT_EQ(buildMessage(0x2F, 0x01, {}), (ByteVector{0x20, 0x01, 0x21}));
    EXPECT_TRUE(buildMessage(0x40, 0x00, ByteVector(16, 0)).empty());
    EXPECT_EQ(buildMessage(0x40, 0x00, ByteVector(15, 1)).size(), 18U);
}

struct TimecodeCase {
    const char* text;
    int fps;
    ByteVector bcd; // empty when refused
};

void PrintTo(const TimecodeCase& c, std::ostream* os) {
    *os << c.text << " at " << c.fps;
}

class TimecodeToBcd : public ::testing::TestWithParam<TimecodeCase> {};

TEST_P(TimecodeToBcd, FramesFirst) {
    const TimecodeBytes time = timecodeBcd(GetParam().text, GetParam().fps);
    if (GetParam().bcd.empty()) {
        EXPECT_FALSE(time.error.empty());
    } else {
        EXPECT_TRUE(time.error.empty()) << time.error;
        EXPECT_EQ(ByteVector(time.bytes.begin(), time.bytes.end()), GetParam().bcd);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TimecodeToBcd,
    ::testing::Values(TimecodeCase{"00:00:00:00", 25, {0x00, 0x00, 0x00, 0x00}},
                      TimecodeCase{"23:59:59:24", 25, {0x24, 0x59, 0x59, 0x23}},
                      TimecodeCase{"23:59:59:29", 30, {0x29, 0x59, 0x59, 0x23}},
                      TimecodeCase{"01:02:03.04", 30, {0x04, 0x03, 0x02, 0x01}},
                      TimecodeCase{"23:59:59:25", 25, {}}, TimecodeCase{"23:59:59:30", 30, {}},
                      TimecodeCase{"1:02:03:04", 30, {}}, TimecodeCase{"01:02:03:04 ", 30, {}},
                      TimecodeCase{"01;02:03:04", 30, {}}, TimecodeCase{"0a:00:00:00", 30, {}},
                      TimecodeCase{"", 30, {}}, TimecodeCase{"00:00:00:00", 0, {}}));

struct HexCase {
    const char* text;
    ByteVector bytes;      // empty when refused
    const char* errorPart; // part of the error when refused
};

void PrintTo(const HexCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class FreeHexEntry : public ::testing::TestWithParam<HexCase> {};

TEST_P(FreeHexEntry, GivesTheMessageOrSaysWhy) {
    const HexEntry entry = parseHexEntry(GetParam().text);
    if (GetParam().bytes.empty()) {
        EXPECT_FALSE(entry.ok());
        EXPECT_TRUE(entry.bytes.empty());
        EXPECT_NE(hexEntryError(entry).find(GetParam().errorPart), std::string::npos)
            << hexEntryError(entry);
    } else {
        EXPECT_TRUE(entry.ok()) << hexEntryError(entry);
        EXPECT_EQ(entry.bytes, GetParam().bytes);
        EXPECT_EQ(hexEntryError(entry), "");
    }
}

const std::string kFifteen = "2f 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f";

INSTANTIATE_TEST_SUITE_P(
    Table, FreeHexEntry,
    ::testing::Values(
        HexCase{"20 01", {0x20, 0x01, 0x21}, ""}, HexCase{"20 01 21", {0x20, 0x01, 0x21}, ""},
        HexCase{"2001", {0x20, 0x01, 0x21}, ""}, HexCase{"20,01", {0x20, 0x01, 0x21}, ""},
        HexCase{"\t61 0c 01 ", {0x61, 0x0C, 0x01, 0x6E}, ""},
        HexCase{"24 31 00 00 00 01", {0x24, 0x31, 0x00, 0x00, 0x00, 0x01, 0x56}, ""},
        HexCase{kFifteen.c_str(),
                {0x2F, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0xA7},
                ""},
        HexCase{"20 01 22", {}, "checksum should be 21, not 22"},
        HexCase{"61 0c 01 6f", {}, "checksum should be 6e, not 6f"},
        HexCase{"21 01", {}, "count nibble of 21 says 1 data byte, but 0 are given"},
        HexCase{"20 01 21 00", {}, "says 0 data bytes, but 2 are given"},
        HexCase{"2f 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11", {}, "too long"},
        HexCase{"2g 01", {}, "'g' is no hex digit"}, HexCase{"20 01 x", {}, "'x' is no hex"},
        HexCase{"201", {}, "odd number of hex digits"}, HexCase{"20", {}, "at least two bytes"},
        HexCase{"", {}, "no bytes"}, HexCase{"   ", {}, "no bytes"}));

} // namespace
} // namespace deckhand
