// SPDX-License-Identifier: MIT
// The decoders on their own: a reply (and the request it answers) in, a
// plain result out, and nothing from a reply shorter than its fields.
#include "protocol/decode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace deckhand {
namespace {

using ByteVector = std::vector<uint8_t>;

const ByteVector kStatusSense = {0x61, 0x20, 0x09, 0x8A};
const ByteVector kLtcSense = {0x61, 0x0C, 0x01, 0x6E};

struct DecodeCase {
    const char* name;
    ByteVector reply;
    ByteVector request;
    // What came out, as text: "model CODE TEXT", "time KIND TEXT",
    // "status START COUNT b0 b1 ...", or "none".
    std::string expected;
};

void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

std::string describe(const DeckReport& report) {
    if (const auto* model = std::get_if<ModelReport>(&report))
        return "model " + std::to_string(model->code) + " " + model->text;
    if (const auto* time = std::get_if<TimecodeReport>(&report))
        return "time " + std::to_string(time->kind) + " " + time->text;
    if (const auto* status = std::get_if<StatusReport>(&report)) {
        std::string text =
            "status " + std::to_string(status->start) + " " + std::to_string(status->count);
        for (int i = 0; i < status->count; ++i)
            text += " " + std::to_string(status->bytes[static_cast<size_t>(i)]);
        return text;
    }
    return "none";
}

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, GivesThePlainResult) {
    const DecodeCase& c = GetParam();
    EXPECT_EQ(describe(decodeReply(c.reply, c.request)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, Decode,
    ::testing::Values(
        DecodeCase{"KnownModel", {0x12, 0x11, 0x20, 0x01, 0x44}, kLtcSense, "model 8193 BVW-40"},
        DecodeCase{
            "UnknownModel", {0x12, 0x11, 0x31, 0x99, 0xDD}, kLtcSense, "model 12441 Vtr Code 3099"},
        DecodeCase{
            "Ltc", {0x74, 0x04, 0x24, 0x59, 0x10, 0x01, 0x00}, kLtcSense, "time 4 01:10:59:24"},
        DecodeCase{
            "Vitc", {0x74, 0x06, 0x00, 0x00, 0x00, 0x23, 0x00}, kLtcSense, "time 6 23:00:00:00"},
        DecodeCase{"LtcInterpolated",
                   {0x74, 0x14, 0x01, 0x02, 0x03, 0x04, 0x00},
                   kLtcSense,
                   "time 20 04:03:02:01"},
        DecodeCase{"StatusAnswersItsSense",
                   {0x79, 0x20, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                   kStatusSense,
                   "status 0 9 0 1 0 0 0 0 0 0 0"},
        DecodeCase{"StatusFromByteTwo",
                   {0x7A, 0x20, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0x00},
                   {0x61, 0x20, 0x2A, 0xAB},
                   "status 2 10 1 2 3 4 5 6 7 8 9 10"},
        DecodeCase{"StatusAfterAnotherRequest", {0x71, 0x20, 0x20, 0x00}, kLtcSense, "none"},
        DecodeCase{"StatusOfTheWrongCount", {0x71, 0x20, 0x20, 0x00}, kStatusSense, "none"},
        DecodeCase{"Acknowledge", {0x10, 0x01, 0x11}, kLtcSense, "none"},
        DecodeCase{"NotAcknowledge", {0x11, 0x12, 0x01, 0x24}, kLtcSense, "none"},
        DecodeCase{"ShortDeviceType", {0x12, 0x11, 0x20}, kLtcSense, "none"},
        DecodeCase{"ShortTimeData", {0x74, 0x04, 0x01, 0x02, 0x03}, kLtcSense, "none"},
        DecodeCase{"TwoBytes", {0x74, 0x04}, kLtcSense, "none"},
        DecodeCase{"OneByte", {0x12}, kLtcSense, "none"},
        DecodeCase{"Nothing", {}, kLtcSense, "none"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Decode, EachDecoderReadsOnlyInsideTheReplyItIsGiven) {
    // The whole reply is a prefix of a longer buffer: the decoders must not
    // look past the length they are handed.
    const ByteVector buffer = {0x74, 0x04, 0x24, 0x59, 0x10, 0x01, 0x00};
    for (size_t length = 0; length < 6; ++length) {
        const Bytes reply(buffer.data(), length);
        EXPECT_FALSE(decodeTimecode(reply)) << length;
        if (length < 4) {
            EXPECT_FALSE(decodeDeviceType(reply)) << length;
        }
    }
    EXPECT_TRUE(decodeTimecode(Bytes(buffer.data(), 6)));
}

struct SourceCase {
    uint8_t kind;
    const char* name;
};

class TimeSources : public ::testing::TestWithParam<SourceCase> {};

TEST_P(TimeSources, AreNamedFromTheSecondByte) {
    EXPECT_STREQ(timeSourceName(GetParam().kind), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Kinds, TimeSources,
                         ::testing::Values(SourceCase{0x04, "LTC"}, SourceCase{0x06, "VITC"},
                                           SourceCase{0x14, "LTC"}, SourceCase{0x00, ""}));

struct MarkCase {
    const char* name;
    std::vector<uint8_t> reply;
    ReplyMark mark;
    const char* word;
    const char* text;
};

class ReplyMarks : public ::testing::TestWithParam<MarkCase> {};

TEST_P(ReplyMarks, ComeFromTheFirstBytesWithOneNameAndOneText) {
    const MarkCase& c = GetParam();
    EXPECT_EQ(replyMarkOf(c.reply), c.mark);
    EXPECT_STREQ(replyMarkName(c.mark), c.word);
    EXPECT_STREQ(replyMarkText(c.mark), c.text);
    EXPECT_STREQ(replyMark(c.reply), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReplyMarks,
    ::testing::Values(
        MarkCase{"Ack", {0x10, 0x01, 0x11}, ReplyMark::Ack, "Ack", "  (Ack)"},
        MarkCase{"NakAnyBits", {0x11, 0x12, 0x81, 0xA4}, ReplyMark::Nak, "Nak", "  (Nak)"},
        MarkCase{"AckBadChecksum", {0x10, 0x01, 0x12}, ReplyMark::None, "", ""},
        MarkCase{"TooShort", {0x10, 0x01}, ReplyMark::None, "", ""},
        MarkCase{"TimeData", {0x74, 0x04, 0, 0, 0, 0, 0x78}, ReplyMark::None, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TimeSourceTable, HasOneRowPerKindWithBothColumnsWhereTheOldNamesWere) {
    for (int kind = 0; kind < 256; ++kind) {
        const TimeSource* row = timeSource(static_cast<uint8_t>(kind));
        if (row == nullptr) {
            EXPECT_STREQ(timeDataSourceName(static_cast<uint8_t>(kind)), "");
            EXPECT_STREQ(timeSourceLogName(static_cast<uint8_t>(kind)), "");
            continue;
        }
        EXPECT_EQ(row->kind, kind);
        EXPECT_STRNE(row->panelName, "") << kind;
        EXPECT_STREQ(timeDataSourceName(row->kind), row->panelName);
        EXPECT_STREQ(timeSourceLogName(row->kind), row->logName);
    }
}

// Digits past 9 are flagged wherever a time is decoded; the text stays what
// the deck sent, flag bits above the digits are no fault, and user bits,
// which are hex, never are.
TEST(NotBcd, IsFlaggedOnEveryTimeAndNeverOnUserBits) {
    struct Case {
        const char* name;
        ByteVector reply; // without its checksum
        const char* text;
        bool notBcd;
    };
    const Case cases[] = {
        {"LTC all F", {0x74, 0x04, 0xFF, 0xFF, 0xFF, 0xFF}, "315:715:715:315", true},
        {"VITC minutes units C", {0x74, 0x06, 0x00, 0x00, 0x0C, 0x00}, "00:012:00:00", true},
        {"LTC interpolated hours units A",
         {0x74, 0x14, 0x00, 0x00, 0x00, 0x0A},
         "010:00:00:00",
         true},
        {"timer 1 frames units F", {0x74, 0x00, 0x0F, 0x00, 0x00, 0x00}, "00:00:00:015", true},
        {"time and user bits",
         {0x78, 0x04, 0xFA, 0x00, 0x00, 0x00, 1, 2, 3, 4},
         "00:00:00:310",
         true},
        {"flag bits over sound digits", {0x74, 0x04, 0xD2, 0xB4, 0x59, 0xE3}, "23:59:34:12", false},
        {"nine everywhere", {0x74, 0x04, 0x99, 0x99, 0x99, 0x99}, "19:19:19:19", false},
        {"user bits all F", {0x74, 0x05, 0xFF, 0xFF, 0xFF, 0xFF}, "FFFFFFFF", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ByteVector reply = c.reply;
        reply.push_back(checksum(reply));
        const ByteVector request = {0x61, 0x0C, 0x01, 0x6E};
        const DeckReport report = decodeReply(reply, request);
        const auto* time = std::get_if<TimecodeReport>(&report);
        ASSERT_NE(time, nullptr);
        EXPECT_EQ(time->text, c.text);
        EXPECT_EQ(time->notBcd, c.notBcd);
        const auto data = decodeTimeData(reply);
        ASSERT_TRUE(data.has_value());
        EXPECT_EQ(data->notBcd, c.notBcd);
    }
}

} // namespace
} // namespace deckhand
