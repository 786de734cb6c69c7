// SPDX-License-Identifier: MIT
// Every reply a command of the command set brings back, decoded: timers,
// user bits, times with their user bits, in/out data, other sense returns
// and the status runs asked for with a start and a count.
#include "protocol/command_set.h"
#include "protocol/decode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace deckhand {
namespace {

using ByteVector = std::vector<uint8_t>;

ByteVector request(const char* text) {
    const auto encoded = encodeNamed(text);
    return encoded && encoded->ok() ? encoded->bytes : ByteVector{};
}

// The reply followed by its checksum.
ByteVector reply(ByteVector bytes) {
    bytes.push_back(checksum(bytes));
    return bytes;
}

struct ReplyCase {
    const char* name;
    const char* request; // as typed
    ByteVector reply;
    // "time SOURCE TEXT [ub USERBITS]", "sense CMD2 d0 d1 ...",
    // "status START COUNT b0 ...", "model TEXT" or "none".
    std::string expected;
};

void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.name;
}

std::string describe(const DeckReport& report) {
    if (const auto* model = std::get_if<ModelReport>(&report)) return "model " + model->text;
    if (const auto* time = std::get_if<TimecodeReport>(&report)) {
        std::string text = std::string("time ") + timeDataSourceName(time->kind) + " " + time->text;
        if (!time->userBits.empty()) text += " ub " + time->userBits;
        return text;
    }
    if (const auto* status = std::get_if<StatusReport>(&report)) {
        std::string text =
            "status " + std::to_string(status->start) + " " + std::to_string(status->count);
        for (int i = 0; i < status->count; ++i)
            text += " " + std::to_string(status->bytes[static_cast<size_t>(i)]);
        return text;
    }
    if (const auto* sense = std::get_if<SenseReport>(&report)) {
        std::string text = "sense " + std::to_string(sense->command);
        for (uint8_t b : sense->data)
            text += " " + std::to_string(b);
        return text;
    }
    return "none";
}

class Replies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(Replies, DecodeToThePlainResult) {
    const ReplyCase& c = GetParam();
    const ByteVector asked = request(c.request);
    ASSERT_FALSE(asked.empty()) << c.request;
    EXPECT_EQ(describe(decodeReply(c.reply, asked)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    CommandSet, Replies,
    ::testing::Values(
        ReplyCase{"Timer1", "timer-1-sense", reply({0x74, 0x00, 0x10, 0x20, 0x30, 0x01}),
                  "time timer-1 01:30:20:10"},
        ReplyCase{"Timer2", "timer-2-sense", reply({0x74, 0x01, 0x00, 0x00, 0x05, 0x00}),
                  "time timer-2 00:05:00:00"},
        ReplyCase{"LtcUserBits", "user-bits-sense", reply({0x74, 0x05, 0x12, 0x34, 0x56, 0x78}),
                  "time user bits 78563412 ub 78563412"},
        ReplyCase{"VitcUserBits", "vitc-user-bits-sense",
                  reply({0x74, 0x07, 0xAB, 0xCD, 0xEF, 0x01}),
                  "time user bits 01EFCDAB ub 01EFCDAB"},
        ReplyCase{"LtcWithUserBits", "ltc-time-and-user-bits-sense",
                  reply({0x78, 0x04, 0x24, 0x59, 0x10, 0x01, 0x11, 0x22, 0x33, 0x44}),
                  "time LTC 01:10:59:24 ub 44332211"},
        ReplyCase{"VitcWithUserBits", "vitc-time-and-user-bits-sense",
                  reply({0x78, 0x06, 0x00, 0x00, 0x00, 0x23, 0x00, 0x00, 0x00, 0x0F}),
                  "time VITC 23:00:00:00 ub 0F000000"},
        ReplyCase{"LtcPlain", "ltc-time-sense", reply({0x74, 0x04, 0x01, 0x02, 0x03, 0x04}),
                  "time LTC 04:03:02:01"},
        ReplyCase{"InData", "in-data-sense", reply({0x74, 0x10, 0x00, 0x00, 0x00, 0x01}),
                  "time in data 01:00:00:00"},
        ReplyCase{"OutData", "out-data-sense", reply({0x74, 0x11, 0x15, 0x00, 0x30, 0x02}),
                  "time out data 02:30:00:15"},
        ReplyCase{"UserBitsNeverWithA78", "user-bits-sense",
                  reply({0x78, 0x05, 0, 0, 0, 0, 0, 0, 0, 0}), "none"},
        ReplyCase{"ShortTimeWithUserBits",
                  "ltc-time-and-user-bits-sense",
                  {0x78, 0x04, 0x24, 0x59, 0x10, 0x01, 0x11, 0x22, 0x33},
                  "none"},
        ReplyCase{"ShortTimer", "timer-1-sense", {0x74, 0x00, 0x10, 0x20, 0x30}, "none"},
        ReplyCase{"StatusFromByteFour", "status-sense 4 3", reply({0x73, 0x20, 0x81, 0x82, 0x83}),
                  "status 4 3 129 130 131"},
        ReplyCase{"StatusTheWholeRun", "status-sense 0 15",
                  reply({0x7F, 0x20, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}),
                  "status 0 15 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15"},
        ReplyCase{"StatusCutAtSixteen", "status-sense 14 4", reply({0x74, 0x20, 1, 2, 3, 4}),
                  "status 14 2 1 2"},
        ReplyCase{"StatusOfAnotherCount", "status-sense 4 3", reply({0x72, 0x20, 1, 2}), "none"},
        ReplyCase{"PrerollTime", "preroll-time-sense", reply({0x74, 0x31, 0x00, 0x05, 0x00, 0x00}),
                  "sense 49 0 5 0 0"},
        ReplyCase{"RecordInhibit", "record-inhibit-sense", reply({0x72, 0x3E, 0x01, 0x00}),
                  "sense 62 1 0"},
        ReplyCase{"CommandSpeed", "command-speed-sense", reply({0x71, 0x2E, 0x40}), "sense 46 64"},
        ReplyCase{"ExtendedStatus", "extended-status-sense 01", reply({0x72, 0x21, 0x08, 0x00}),
                  "sense 33 8 0"},
        ReplyCase{"ShortSense", "command-speed-sense", {0x71, 0x2E}, "none"},
        ReplyCase{"DeviceType", "device-type-request", reply({0x12, 0x11, 0x20, 0x25}),
                  "model BVW-75"},
        ReplyCase{"AckToCue", "cue 01:00:00:00", reply({0x10, 0x01}), "none"},
        ReplyCase{"NakToShuttle", "shuttle -32", reply({0x11, 0x12, 0x01}), "none"}),
    [](const auto& info) { return std::string(info.param.name); });

struct SourceCase {
    uint8_t kind;
    const char* name;
};

class TimeDataSources : public ::testing::TestWithParam<SourceCase> {};

TEST_P(TimeDataSources, AreNamedFromTheSecondByte) {
    EXPECT_STREQ(timeDataSourceName(GetParam().kind), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Kinds, TimeDataSources,
                         ::testing::Values(SourceCase{0x00, "timer-1"}, SourceCase{0x01, "timer-2"},
                                           SourceCase{0x04, "LTC"}, SourceCase{0x05, "user bits"},
                                           SourceCase{0x06, "VITC"}, SourceCase{0x07, "user bits"},
                                           SourceCase{0x10, "in data"},
                                           SourceCase{0x11, "out data"}, SourceCase{0x14, "LTC"},
                                           SourceCase{0x02, ""}, SourceCase{0x20, ""}));

TEST(TimeData, TheWindowsSourcesKeepTheirNames) {
    // The names shown for the time kinds the window has always read.
    const std::pair<uint8_t, const char*> shown[] = {{0x04, "LTC"}, {0x06, "VITC"}, {0x14, "LTC"}};
    for (const auto& [kind, name] : shown) {
        EXPECT_STREQ(timeSourceName(kind), name) << int(kind);
        EXPECT_STREQ(timeDataSourceName(kind), name) << int(kind);
    }
}

} // namespace
} // namespace deckhand
