// SPDX-License-Identifier: MIT
// One reading of a reply: the one rule for the kind a command brings back,
// the fault of a whole reply, and what the sense returns say.
#include "protocol/reply_reading.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace deckhand {
namespace {

using ByteVector = std::vector<uint8_t>;

ByteVector sealed(ByteVector bytes) {
    bytes.push_back(checksum(bytes));
    return bytes;
}

struct KindCase {
    const char* name;
    ByteVector sent;
    ByteVector reply;
    KindCheck kind;
};

class ReplyKindRule : public ::testing::TestWithParam<KindCase> {};

TEST_P(ReplyKindRule, JudgesTheReplyAgainstTheCommandsRow) {
    const KindCase& c = GetParam();
    EXPECT_EQ(checkReplyKind(c.sent, c.reply), c.kind);
    EXPECT_EQ(readReply(c.sent, c.reply, true).kind, c.kind);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReplyKindRule,
    ::testing::Values(
        KindCase{"AckToPlay", {0x20, 0x01, 0x21}, {0x10, 0x01, 0x11}, KindCheck::Fits},
        KindCase{"StatusToPlay", {0x20, 0x01, 0x21}, sealed({0x71, 0x20, 0x20}), KindCheck::Wrong},
        KindCase{"NakToAnything",
                 {0x61, 0x20, 0x09, 0x8A},
                 {0x11, 0x12, 0x01, 0x24},
                 KindCheck::Unchecked},
        KindCase{
            "UnknownCommand", {0x2F, 0x7E, 0xAD}, sealed({0x71, 0x20, 0x20}), KindCheck::Unchecked},
        KindCase{"TooShortToJudge", {0x20, 0x01, 0x21}, {0x71}, KindCheck::Unchecked},
        KindCase{"DeviceType", {0x00, 0x11, 0x11}, {0x12, 0x11, 0x20, 0x01, 0x44}, KindCheck::Fits},
        KindCase{
            "LtcTime", {0x61, 0x0C, 0x01, 0x6E}, sealed({0x74, 0x04, 0, 0, 0, 1}), KindCheck::Fits},
        KindCase{"TimeWithUserBits",
                 {0x61, 0x0C, 0x01, 0x6E},
                 sealed({0x78, 0x04, 0, 0, 0, 1, 0, 0, 0, 0}),
                 KindCheck::Fits},
        KindCase{"TimerOne",
                 {0x61, 0x0C, 0x04, 0x71},
                 sealed({0x74, 0x00, 0, 0, 0, 1}),
                 KindCheck::Fits},
        // Only the time source table's kinds are time data.
        KindCase{"NoSuchTimeKind",
                 {0x61, 0x0C, 0x01, 0x6E},
                 sealed({0x74, 0x0E, 0, 0, 0, 1}),
                 KindCheck::Wrong},
        KindCase{"StatusForATimeSense",
                 {0x61, 0x0C, 0x01, 0x6E},
                 sealed({0x71, 0x20, 0x20}),
                 KindCheck::Wrong},
        KindCase{"StatusData",
                 {0x61, 0x20, 0x09, 0x8A},
                 sealed({0x79, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
                 KindCheck::Fits},
        KindCase{
            "ItsOwnSenseReturn", {0x60, 0x2E, 0x8E}, sealed({0x71, 0x2E, 0x40}), KindCheck::Fits},
        KindCase{
            "AnotherSenseReturn", {0x60, 0x2E, 0x8E}, sealed({0x71, 0x36, 0x00}), KindCheck::Wrong},
        // Nothing answers the deck's own replies.
        KindCase{"AReplyToAnAck", {0x10, 0x01, 0x11}, {0x10, 0x01, 0x11}, KindCheck::Wrong}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReplyReadingOf, AWholeReplyWithABadChecksumIsFaultedYetDecoded) {
    const ByteVector status = {0x71, 0x20, 0x01, 0x93}; // 0x92 would be right
    const ReplyReading reading = readReply(kStatusSenseMsg, status, true);
    EXPECT_TRUE(reading.whole);
    EXPECT_EQ(reading.fault, ReplyFault::BadChecksum);
    EXPECT_EQ(reading.checksumWanted, 0x92);
    EXPECT_FALSE(reading.trusted());
    EXPECT_TRUE(std::holds_alternative<std::monostate>(reading.trustedReport()));
    // The panel takes a status run of the right length whatever its checksum.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(
        readReply(ByteVector{0x61, 0x20, 0x09, 0x8A}, status, true).report));
    const ByteVector asked = {0x61, 0x20, 0x11, 0x92};
    const ReplyReading right = readReply(asked, status, true);
    const auto* run = std::get_if<StatusReport>(&right.report);
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->start, 1);
    EXPECT_EQ(run->bytes[0], 0x01);
}

TEST(ReplyReadingOf, AWrongKindIsAFaultAndANakIsMarked) {
    const ReplyReading wrong = readReply(kPlayMsg, sealed({0x71, 0x20, 0x20}), true);
    EXPECT_EQ(wrong.fault, ReplyFault::WrongKind);
    ASSERT_NE(wrong.row, nullptr);
    EXPECT_STREQ(expectedKindWords(wrong.row->reply), "an ack");

    const ReplyReading nak = readReply(kPlayMsg, ByteVector{0x11, 0x12, 0x01, 0x24}, true);
    EXPECT_TRUE(nak.isNak());
    EXPECT_EQ(nak.fault, ReplyFault::None);
    EXPECT_TRUE(nak.trusted());
}

TEST(ReplyReadingOf, AShortOrMissingReplyHasNoFaultAndNoReport) {
    for (const ByteVector& reply : {ByteVector{}, ByteVector{0x79, 0x20, 0x00}}) {
        const ReplyReading reading = readReply(kStatusSenseMsg, reply, false);
        EXPECT_FALSE(reading.whole);
        EXPECT_EQ(reading.fault, ReplyFault::None);
        EXPECT_TRUE(std::holds_alternative<std::monostate>(reading.report));
    }
}

TEST(ReplyReadingOf, IsCounted) {
    const uint64_t before = replyReadingsMade();
    readReply(kPlayMsg, kAckMsg, true);
    readReply(kPlayMsg, {}, false);
    EXPECT_EQ(replyReadingsMade() - before, 2U);
}

struct SenseCase {
    const char* name;
    ByteVector reply;
    const char* text;
};

class SenseReturnText : public ::testing::TestWithParam<SenseCase> {};

TEST_P(SenseReturnText, SaysWhatTheSenseReturnMeans) {
    const auto sense = decodeSense(sealed(GetParam().reply));
    ASSERT_TRUE(sense.has_value());
    EXPECT_EQ(senseText(*sense), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SenseReturnText,
    ::testing::Values(
        SenseCase{"PrerollTime", {0x74, 0x31, 0x00, 0x05, 0x00, 0x00}, "preroll time 00:00:05:00"},
        SenseCase{
            "RemainingTime", {0x74, 0x2B, 0x12, 0x34, 0x56, 0x01}, "remaining time 01:56:34:12"},
        SenseCase{"CommandSpeed", {0x71, 0x2E, 0x40}, "command speed 64 (1.00x)"},
        SenseCase{"Still", {0x71, 0x2E, 0x00}, "command speed 0 (0.00x)"},
        SenseCase{"TimerMode", {0x71, 0x36, 0x01}, "timer mode 01"},
        SenseCase{"RecordInhibit", {0x71, 0x3E, 0x00}, "record inhibit 00"},
        SenseCase{"ExtendedStatus", {0x72, 0x21, 0x00, 0x12}, "extended status: 00 12"},
        SenseCase{"ShortTime", {0x72, 0x31, 0x00, 0x05}, "preroll time: 00 05"},
        SenseCase{"Unknown", {0x72, 0x7F, 0x01, 0x02}, "sense 7f: 01 02"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace deckhand
