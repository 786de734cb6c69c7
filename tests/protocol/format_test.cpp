// SPDX-License-Identifier: MIT
// The text appenders write what printf writes.
#include "protocol/format.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace deckhand {
namespace {

std::string printed(const char* fmt, unsigned value) {
    char text[32];
    std::snprintf(text, sizeof text, fmt, value);
    return text;
}

// The appenders stand in for printf on the busiest texts: they must write
// what printf writes, for every byte and across the decimal range.
TEST(FormatTest, AppendHexByteWritesWhatPercent02xWrites) {
    for (unsigned byte = 0; byte <= 0xFF; ++byte) {
        std::string text = "x";
        appendHexByte(text, static_cast<uint8_t>(byte));
        EXPECT_EQ(text, "x" + printed("%02x", byte)) << byte;
    }
}

TEST(FormatTest, AppendDecimalWritesWhatPercentDWrites) {
    for (const unsigned value :
         {0U, 1U, 9U, 10U, 15U, 99U, 100U, 315U, 65535U, 1000000U, 4294967295U}) {
        std::string text = "x";
        appendDecimal(text, value);
        EXPECT_EQ(text, "x" + printed("%u", value)) << value;
    }
}

TEST(FormatTest, FormatWritesTheWholeText) {
    EXPECT_EQ(format("%s %02x", "model", 7U), "model 07");
    EXPECT_EQ(format("%s", ""), "");
    const std::string wide(300, 'w');
    EXPECT_EQ(format("%s!", wide.c_str()), wide + "!");
}

struct HelperCase {
    const char* name;
    std::string_view text;
    std::string lower;
};

class Lowered : public ::testing::TestWithParam<HelperCase> {};

TEST_P(Lowered, TakesAsciiLetterCaseOnly) {
    EXPECT_EQ(lowered(GetParam().text), GetParam().lower);
}

INSTANTIATE_TEST_SUITE_P(Table, Lowered,
                         ::testing::Values(HelperCase{"Empty", "", ""},
                                           HelperCase{"Mixed", "Cue-Up 01:00", "cue-up 01:00"},
                                           HelperCase{"Upper", "LTC", "ltc"},
                                           HelperCase{"NonAscii", "\xC3\x89T", "\xC3\x89t"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FormatTest, HexDigitValueReadsBothCasesAndNothingElse) {
    for (int c = 0; c < 256; ++c) {
        const char ch = static_cast<char>(c);
        int expected = -1;
        if (ch >= '0' && ch <= '9') expected = ch - '0';
        if (ch >= 'a' && ch <= 'f') expected = ch - 'a' + 10;
        if (ch >= 'A' && ch <= 'F') expected = ch - 'A' + 10;
        EXPECT_EQ(hexDigitValue(ch), expected) << c;
    }
}

TEST(FormatTest, JoinedPutsTheSeparatorBetweenNamesOnly) {
    EXPECT_EQ(joined({}, ", "), "");
    EXPECT_EQ(joined({"PLAY"}, ", "), "PLAY");
    EXPECT_EQ(joined({"PLAY", "", "STOP"}, "; "), "PLAY; ; STOP");
}

} // namespace
} // namespace deckhand
