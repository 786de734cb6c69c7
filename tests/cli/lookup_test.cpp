// SPDX-License-Identifier: MIT
// Hex entry, command names, NAK and status bit names and time codes in deckhand-cli.
#include "cli/lookup.h"
#include "protocol/catalogue.h"

#include <gtest/gtest.h>

namespace deckhand::cli {
namespace {

struct HexCase {
    const char* text;
    std::vector<uint8_t> bytes; // empty when the text is refused
    const char* errorPart;      // part of the error when refused
};

class HexEntry : public ::testing::TestWithParam<HexCase> {};

TEST_P(HexEntry, GivesTheMessageOrSaysWhy) {
    const HexCase& c = GetParam();
    const Message message = parseHexMessage(c.text);
    if (c.bytes.empty()) {
        EXPECT_FALSE(message.ok()) << c.text;
        EXPECT_NE(message.error.find(c.errorPart), std::string::npos) << message.error;
    } else {
        EXPECT_TRUE(message.ok()) << message.error;
        EXPECT_EQ(message.bytes, c.bytes) << c.text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HexEntry,
    ::testing::Values(
        HexCase{"20 01", {0x20, 0x01, 0x21}, ""}, HexCase{"2001", {0x20, 0x01, 0x21}, ""},
        HexCase{"20 01 21", {0x20, 0x01, 0x21}, ""}, HexCase{"200121", {0x20, 0x01, 0x21}, ""},
        HexCase{"61 0C 01", {0x61, 0x0C, 0x01, 0x6E}, ""},
        HexCase{"610c016e", {0x61, 0x0C, 0x01, 0x6E}, ""},
        HexCase{"61 20 0A", {0x61, 0x20, 0x0A, 0x8B}, ""}, HexCase{"00 11", {0x00, 0x11, 0x11}, ""},
        HexCase{"ff ff", {}, "says 15 data bytes"}, HexCase{"20 01 2f", {}, "the right one is 21"},
        HexCase{"61 0c 01 6f", {}, "checksum byte 6f is wrong; the right one is 6e"},
        HexCase{"21 01", {}, "count nibble of 21 says 1 data byte"},
        HexCase{"61 0c", {}, "says 1 data byte, but 0 are given"},
        HexCase{"20 01 21 00", {}, "says 0 data bytes, but 2 are given"},
        HexCase{"201", {}, "odd number"}, HexCase{"2g 01", {}, "'g' is no hex digit"},
        HexCase{"20", {}, "at least two bytes"}, HexCase{"", {}, "no bytes"}));

// "ff ff" above: count nibble 15 wants 15 data bytes, so it is refused.
TEST(HexEntryEdge, CountNibbleFifteenNeedsFifteenBytes) {
    EXPECT_FALSE(parseHexMessage("ff ff").ok());
    std::string full = "2f 00";
    for (int i = 0; i < 15; ++i)
        full += " 01";
    const Message message = parseHexMessage(full);
    ASSERT_TRUE(message.ok()) << message.error;
    EXPECT_EQ(message.bytes.size(), 18U);
    EXPECT_EQ(message.bytes.back(), static_cast<uint8_t>(0x2f + 15));
}

struct NameCase {
    const char* text;
    int index;
};

class CommandNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(CommandNames, NameTheCatalogueRow) {
    const Message message = resolveCommand(GetParam().text);
    ASSERT_TRUE(message.ok()) << message.error;
    const Bytes row = kCommands[static_cast<size_t>(GetParam().index)].message;
    EXPECT_EQ(message.bytes, std::vector<uint8_t>(row.begin(), row.end())) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandNames,
    ::testing::Values(
        NameCase{"play", kPlayIndex}, NameCase{"PLAY", kPlayIndex}, NameCase{"stop", kStopIndex},
        NameCase{"rec", kRecordIndex}, NameCase{"record", kRecordIndex},
        NameCase{"eject", kEjectIndex}, NameCase{"ff", kFastFwdIndex},
        NameCase{"rew", kRewindIndex}, NameCase{"device-type", kDeviceTypeRequestIndex},
        NameCase{"ltc", kCurrTimeSenseLTCIndex}, NameCase{"vitc", kCurrTimeSenseVITCIndex},
        NameCase{"status", kStatusSenseIndex}, NameCase{"Fast Forward", kFastFwdIndex},
        NameCase{"current time sense (vitc)", kCurrTimeSenseVITCIndex},
        NameCase{"DEVICE TYPE REQUEST", kDeviceTypeRequestIndex}));

TEST(CommandNames, EveryCatalogueNameResolves) {
    for (const Command& command : kCommands) {
        const Message message = resolveCommand(command.name);
        ASSERT_TRUE(message.ok()) << command.name;
        EXPECT_EQ(message.bytes,
                  std::vector<uint8_t>(command.message.begin(), command.message.end()));
    }
}

TEST(CommandNames, AnUnknownNameIsRefusedWithItsName) {
    const Message message = resolveCommand("warp");
    EXPECT_FALSE(message.ok());
    EXPECT_NE(message.error.find("unknown command 'warp'"), std::string::npos);
}

TEST(CommandNames, HexIsTakenWhenNoNameMatches) {
    EXPECT_EQ(resolveCommand("20 10").bytes, (std::vector<uint8_t>{0x20, 0x10, 0x30}));
    EXPECT_FALSE(resolveCommand("20 10 31").ok());
}

struct NakCase {
    uint8_t bits;
    std::vector<std::string> names;
};

class NakBits : public ::testing::TestWithParam<NakCase> {};

TEST_P(NakBits, AreNamedLowestFirst) {
    EXPECT_EQ(nakBitNames(GetParam().bits), GetParam().names);
    for (const auto& name : GetParam().names) {
        const auto bit = nakBitFromName(name);
        ASSERT_TRUE(bit.has_value()) << name;
        EXPECT_NE(GetParam().bits & (1U << *bit), 0U) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, NakBits,
    ::testing::Values(NakCase{0x00, {}}, NakCase{0x01, {"undefined command"}},
                      NakCase{0x02, {"bit 1"}}, NakCase{0x04, {"checksum error"}},
                      NakCase{0x08, {"bit 3"}}, NakCase{0x10, {"parity error"}},
                      NakCase{0x20, {"overrun"}}, NakCase{0x40, {"framing error"}},
                      NakCase{0x80, {"time-out"}},
                      NakCase{0x05, {"undefined command", "checksum error"}},
                      NakCase{0xF0, {"parity error", "overrun", "framing error", "time-out"}}));

TEST(StatusBits, KnownBitsAreNamedAndTheRestNumbered) {
    EXPECT_EQ(statusBitName(0, 0), "LOCAL");
    EXPECT_EQ(statusBitName(0, 5), "CASSETTE OUT");
    EXPECT_EQ(statusBitName(1, 0), "PLAY");
    EXPECT_EQ(statusBitName(1, 1), "RECORD");
    EXPECT_EQ(statusBitName(1, 2), "FAST FWD");
    EXPECT_EQ(statusBitName(1, 3), "REWIND");
    EXPECT_EQ(statusBitName(1, 4), "EJECT");
    EXPECT_EQ(statusBitName(1, 5), "STOP");
    EXPECT_EQ(statusBitName(1, 7), "STANDBY");
    EXPECT_EQ(statusBitName(2, 0), "CUE UP");
    EXPECT_EQ(statusBitName(2, 1), "STILL");
    EXPECT_EQ(statusBitName(0, 3), "byte 0 bit 3");
    EXPECT_EQ(statusBitName(9, 6), "byte 9 bit 6");
    EXPECT_EQ(statusBitFromName("cassette out"), (std::pair{0, 5}));
    EXPECT_FALSE(statusBitFromName("warp").has_value());
}

TEST(Timecodes, AreReadAsFramesOrRefused) {
    EXPECT_EQ(timecodeFrames("00:00:00:00", 25), 0);
    EXPECT_EQ(timecodeFrames("00:00:01:00", 25), 25);
    EXPECT_EQ(timecodeFrames("01:02:03:04", 25), ((60 + 2) * 60 + 3) * 25 + 4);
    EXPECT_EQ(timecodeFrames("00:00:01;29", 30), 59);
    EXPECT_FALSE(timecodeFrames("00:00:00:25", 25).has_value());
    EXPECT_FALSE(timecodeFrames("24:00:00:00", 25).has_value());
    EXPECT_FALSE(timecodeFrames("00:60:00:00", 25).has_value());
    EXPECT_FALSE(timecodeFrames("0:00:00:00", 25).has_value());
    EXPECT_FALSE(timecodeFrames("aa:00:00:00", 25).has_value());
}

} // namespace
} // namespace deckhand::cli
