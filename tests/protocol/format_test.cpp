// SPDX-License-Identifier: MIT
// The text appenders write what printf writes.
#include "protocol/format.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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

} // namespace
} // namespace deckhand
