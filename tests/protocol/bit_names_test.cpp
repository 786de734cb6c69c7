// SPDX-License-Identifier: MIT
// NAK error bits and status bits by name, both ways.
#include "protocol/bit_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace deckhand {
namespace {

struct BitCase {
    int byte;
    int bit;
    const char* name;
};

class NamedStatusBits : public ::testing::TestWithParam<BitCase> {};

TEST_P(NamedStatusBits, AreNamedAndFoundByName) {
    const BitCase& c = GetParam();
    EXPECT_EQ(statusBitName(c.byte, c.bit), c.name);
    EXPECT_EQ(knownStatusBitName(c.byte, c.bit), c.name);
    EXPECT_EQ(statusBitFromName(c.name), (std::pair{c.byte, c.bit}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, NamedStatusBits,
    ::testing::Values(
        BitCase{0, 0, "LOCAL"}, BitCase{0, 2, "HARD ERROR"}, BitCase{0, 4, "SERVO REF MISSING"},
        BitCase{0, 5, "CASSETTE OUT"}, BitCase{1, 0, "PLAY"}, BitCase{1, 1, "RECORD"},
        BitCase{1, 2, "FAST FWD"}, BitCase{1, 3, "REWIND"}, BitCase{1, 4, "EJECT"},
        BitCase{1, 5, "STOP"}, BitCase{1, 6, "TENSION RELEASE"}, BitCase{1, 7, "STANDBY"},
        BitCase{2, 0, "CUE UP"}, BitCase{2, 1, "STILL"}, BitCase{2, 2, "DIRECTION"},
        BitCase{2, 3, "VAR"}, BitCase{2, 4, "JOG"}, BitCase{2, 5, "SHUTTLE"},
        BitCase{2, 6, "TSO MODE"}, BitCase{2, 7, "SERVO LOCK"}, BitCase{3, 0, "IN DATA SET"},
        BitCase{3, 1, "OUT DATA SET"}, BitCase{3, 6, "FREEZE"}, BitCase{3, 7, "AUTO MODE"},
        BitCase{4, 0, "PREROLL"}, BitCase{4, 1, "PREVIEW"}, BitCase{4, 2, "AUTO EDIT"},
        BitCase{4, 3, "REVIEW"}, BitCase{4, 4, "EDIT"}, BitCase{4, 6, "FULL EE ON"},
        BitCase{4, 7, "SELECT EE ON"}, BitCase{5, 0, "A1"}, BitCase{5, 3, "A4"},
        BitCase{5, 4, "VIDEO"}, BitCase{5, 5, "ASSEMBLE"}, BitCase{5, 6, "INSERT"},
        BitCase{8, 0, "REC INHIBIT"}, BitCase{8, 4, "EOT"}, BitCase{9, 7, "FUNCTION ABORT"}));

class UnnamedStatusBits : public ::testing::TestWithParam<BitCase> {};

TEST_P(UnnamedStatusBits, AreNumbered) {
    const BitCase& c = GetParam();
    EXPECT_EQ(statusBitName(c.byte, c.bit), c.name);
    EXPECT_TRUE(knownStatusBitName(c.byte, c.bit).empty());
    EXPECT_FALSE(statusBitFromName(c.name).has_value());
}

INSTANTIATE_TEST_SUITE_P(Table, UnnamedStatusBits,
                         ::testing::Values(BitCase{0, 3, "byte 0 bit 3"},
                                           BitCase{6, 0, "byte 6 bit 0"},
                                           BitCase{7, 7, "byte 7 bit 7"},
                                           BitCase{9, 6, "byte 9 bit 6"},
                                           BitCase{12, 1, "byte 12 bit 1"}));

struct OtherNameCase {
    const char* name;
    int byte;
    int bit;
};

class OtherStatusNames : public ::testing::TestWithParam<OtherNameCase> {};

TEST_P(OtherStatusNames, FindTheBitInAnyCase) {
    EXPECT_EQ(statusBitFromName(GetParam().name), (std::pair{GetParam().byte, GetParam().bit}));
}

INSTANTIATE_TEST_SUITE_P(Table, OtherStatusNames,
                         ::testing::Values(OtherNameCase{"tape out", 0, 5},
                                           OtherNameCase{"Cassette Out", 0, 5},
                                           OtherNameCase{"cue up complete", 2, 0},
                                           OtherNameCase{"rec", 1, 1},
                                           OtherNameCase{"servo ref missing", 0, 4},
                                           OtherNameCase{"end of tape", 8, 4}));

TEST(StatusBitNames, AreUniqueWithinBytesZeroToNine) {
    std::set<std::string> seen;
    int named = 0;
    for (int byte = 0; byte < kNamedStatusBytes; ++byte)
        for (int bit = 0; bit < 8; ++bit) {
            const std::string_view name = knownStatusBitName(byte, bit);
            if (name.empty()) continue;
            ++named;
            EXPECT_TRUE(seen.insert(std::string(name)).second) << name;
        }
    EXPECT_EQ(named, 41);
}

struct NakCase {
    uint8_t bits;
    std::vector<std::string> names;
};

class NakBitNames : public ::testing::TestWithParam<NakCase> {};

TEST_P(NakBitNames, AreNamedLowestFirstAndFoundAgain) {
    EXPECT_EQ(nakBitNames(GetParam().bits), GetParam().names);
    uint8_t back = 0;
    for (const std::string& name : GetParam().names) {
        const auto bit = nakBitFromName(name);
        ASSERT_TRUE(bit.has_value()) << name;
        back = static_cast<uint8_t>(back | (1U << *bit));
    }
    EXPECT_EQ(back, GetParam().bits);
}

INSTANTIATE_TEST_SUITE_P(Table, NakBitNames,
                         ::testing::Values(NakCase{0x00, {}}, NakCase{0x01, {"undefined command"}},
                                           NakCase{0x0A, {"bit 1", "bit 3"}},
                                           NakCase{0xFF,
                                                   {"undefined command", "bit 1", "checksum error",
                                                    "bit 3", "parity error", "overrun",
                                                    "framing error", "time-out"}}));

TEST(NakBitNames, OtherSpellingsAndStrangers) {
    EXPECT_EQ(nakBitFromName("TIMEOUT"), 7);
    EXPECT_EQ(nakBitFromName("Checksum Error"), 2);
    EXPECT_FALSE(nakBitFromName("bit 8").has_value());
    EXPECT_FALSE(nakBitFromName("").has_value());
}

} // namespace
} // namespace deckhand
