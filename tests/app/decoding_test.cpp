// SPDX-License-Identifier: MIT
// The controller's texts for each kind of reply, decoded on in-memory seams.
#include "app/serial_controller.h"
#include "protocol/messages.h"
#include "support/fakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iomanip>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace deckhand::test {
namespace {

using ByteVector = std::vector<uint8_t>;
using Lamps = std::vector<int>; // stop, play, rewind, fast forward

// The bytes followed by their checksum.
ByteVector message(ByteVector bytes) {
    unsigned sum = 0;
    for (uint8_t b : bytes)
        sum += b;
    bytes.push_back(static_cast<uint8_t>(sum & 0xFF));
    return bytes;
}

void printBytes(const ByteVector& bytes, std::ostream* os) {
    *os << "{";
    for (uint8_t b : bytes)
        *os << " " << std::hex << std::setw(2) << std::setfill('0') << int(b);
    *os << std::dec << " }";
}

// A started controller on in-memory seams, with a line that goes nowhere.
struct DecodingRig : ControllerOnFakes<RecordingSyscalls> {
    std::array<uint8_t, 256> buffer{};

    DecodingRig() : ControllerOnFakes(std::vector<std::optional<std::string>>{"/dev/ttyUSB0"}) {
        // A silent line still reaches the reply deadline.
        clock.step = 1000;
        controller.start();
    }

    void openLine() {
        syscalls.openFd = 9;
        controller.openPort();
        ASSERT_EQ(controller.fileDescriptor(), 9);
    }

    // Decode a reply from a receive-sized buffer; the bytes after it are not
    // part of it and must not matter.
    void decode(const ByteVector& reply) {
        buffer.fill(0xEE);
        std::copy(reply.begin(), reply.end(), buffer.begin());
        controller.takeReply(buffer.data(), static_cast<int32_t>(reply.size()));
    }

    ByteVector status() const {
        return ByteVector(controller.statusData(), controller.statusData() + 16);
    }
};

struct ReplyCase {
    const char* name;
    ByteVector reply;
    std::optional<std::string> portStatus; // nothing: left as it was
    std::optional<std::string> timecode;   // nothing: left as it was
};

void PrintTo(const ReplyCase& c, std::ostream* os) {
    printBytes(c.reply, os);
}

class Decoding : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(Decoding, ShowsWhatTheReplySaysAndNothingElse) {
    DecodingRig rig;
    rig.openLine();
    rig.panel.portStatus.setText("before");
    rig.panel.tc.setText("before");
    uint8_t* status = rig.controller.statusDataForTest();
    for (int i = 0; i < 16; ++i)
        status[i] = static_cast<uint8_t>(0x40 + i);
    const ByteVector statusBefore = rig.status();
    const int portWrites = rig.panel.portStatus.writes;
    const int tcWrites = rig.panel.tc.writes;
    const int lampWrites = rig.panel.lampWrites();
    const size_t logLines = rig.diagnostics.logLines.size();
    const size_t terminalCalls = rig.syscalls.calls.size();

    rig.decode(GetParam().reply);

    const ReplyCase& c = GetParam();
    EXPECT_EQ(rig.panel.portStatus.text, c.portStatus.value_or("before"));
    EXPECT_EQ(rig.panel.portStatus.writes, portWrites + (c.portStatus ? 1 : 0));
    EXPECT_EQ(rig.panel.tc.text, c.timecode.value_or("before"));
    EXPECT_EQ(rig.panel.tc.writes, tcWrites + (c.timecode ? 1 : 0));
    EXPECT_EQ(rig.status(), statusBefore);
    EXPECT_EQ(rig.panel.lampWrites(), lampWrites);
    // Decoding is silent and never touches the line.
    EXPECT_EQ(rig.diagnostics.logLines.size(), logLines);
    EXPECT_EQ(rig.syscalls.calls.size(), terminalCalls);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, Decoding,
    ::testing::Values(
        ReplyCase{"Bvw40", message({0x12, 0x11, 0x20, 0x01}), "BVW-40", {}},
        ReplyCase{"Bvw40LowNibbleDropped", message({0x12, 0x11, 0x2F, 0x01}), "BVW-40", {}},
        ReplyCase{"J1", message({0x12, 0x11, 0xB0, 0x70}), "J-1", {}},
        ReplyCase{"UnknownCode12", message({0x12, 0x11, 0x00, 0x12}), "Vtr Code 12", {}},
        ReplyCase{"UnknownCodeAb", message({0x12, 0x11, 0x0F, 0xAB}), "Vtr Code ab", {}},
        ReplyCase{"UnknownCode20ff", message({0x12, 0x11, 0x20, 0xFF}), "Vtr Code 20ff", {}},
        ReplyCase{"DeviceByteOneOther", message({0x12, 0x12, 0x20, 0x01}), {}, {}},
        ReplyCase{"DeviceByteOneZero", message({0x12, 0x00, 0x20, 0x01}), {}, {}},
        ReplyCase{"Ltc", message({0x74, 0x04, 0x12, 0x34, 0x56, 0x23}), {}, "23:56:34:12"},
        ReplyCase{"Vitc", message({0x74, 0x06, 0x12, 0x34, 0x56, 0x23}), {}, "23:56:34:12"},
        ReplyCase{"CorrectedLtc", message({0x74, 0x14, 0x12, 0x34, 0x56, 0x23}), {}, "23:56:34:12"},
        ReplyCase{
            "BitsAboveDigits", message({0x74, 0x04, 0xD2, 0xB4, 0x59, 0xE3}), {}, "23:59:34:12"},
        ReplyCase{
            "UnitsNibbleTen", message({0x74, 0x04, 0x0A, 0x00, 0x00, 0x00}), {}, "00:00:00:010"},
        ReplyCase{"WrongChecksumStillShown",
                  {0x74, 0x04, 0x12, 0x34, 0x56, 0x23, 0x00},
                  {},
                  "23:56:34:12"},
        ReplyCase{"TimeSenseOtherKind", message({0x74, 0x05, 0x12, 0x34, 0x56, 0x23}), {}, {}},
        ReplyCase{"Acknowledge", {0x10, 0x01, 0x11}, {}, {}},
        ReplyCase{"NotAcknowledge", {0x11, 0x12, 0x23, 0x46}, {}, {}},
        ReplyCase{"NotAcknowledgeOtherBits", {0x11, 0x12, 0x01, 0x24}, {}, {}},
        // Status data with the transmit buffer still all zero: no request.
        ReplyCase{"StatusWithoutRequest", message({0x74, 0x20, 0x2D, 0x2D, 0x2D, 0x2D}), {}, {}},
        ReplyCase{"OtherGroup", message({0x82, 0x20, 0x2D, 0x2D}), {}, {}},
        ReplyCase{"TooShort", {0x74}, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceType, EveryModelOfTheTableHasItsName) {
    const std::vector<std::pair<uint16_t, std::string>> models = {
        {0x2000, "BVW-10"},  {0x2001, "BVW-40"},   {0x2002, "BVW-11"},   {0x2003, "BVW-15"},
        {0x2010, "BVW-35"},  {0x2020, "BVW-60"},   {0x2021, "BVW-65"},   {0x2022, "BVW-95"},
        {0x2023, "BVW-96"},  {0x2024, "BVW-70"},   {0x2025, "BVW-75"},   {0x2030, "BVW-50"},
        {0x2046, "BVW-D75"}, {0x20A0, "SRW-5000"}, {0x20A1, "SRW-5500"}, {0x20A2, "SRW-5800"},
        {0x20E0, "HDW-500"}, {0x20E4, "J-H3"},     {0xB070, "J-1"},
    };
    for (const auto& [code, name] : models) {
        EXPECT_EQ(deviceTypeText(code), name) << std::hex << code;
        DecodingRig rig;
        rig.decode(message(
            {0x12, 0x11, static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code & 0xFF)}));
        EXPECT_EQ(rig.panel.portStatus.text, name) << std::hex << code;
    }
    EXPECT_EQ(deviceTypeText(0x0000), "Vtr Code 0");
    EXPECT_EQ(deviceTypeText(0x2004), "Vtr Code 2004");
    EXPECT_EQ(deviceTypeText(0xF0FF), "Vtr Code f0ff");
    EXPECT_EQ(deviceCode(0x2F, 0x01), 0x2001);
    EXPECT_EQ(deviceCode(0xFF, 0xAB), 0xF0AB);
}

TEST(TimeCode, DigitsAreMaskedButNotValidated) {
    EXPECT_EQ(timecodeText(0x12, 0x34, 0x56, 0x23), "23:56:34:12");
    EXPECT_EQ(timecodeText(0xFF, 0xFF, 0xFF, 0xFF), "315:715:715:315");
    EXPECT_EQ(timecodeText(0x00, 0x00, 0x00, 0x00), "00:00:00:00");
    EXPECT_EQ(timecodeText(0x29, 0x59, 0x59, 0x23), "23:59:59:29");
}

struct KindCase {
    ByteVector reply;
    ReplyKind kind;
};

void PrintTo(const KindCase& c, std::ostream* os) {
    printBytes(c.reply, os);
}

class Routing : public ::testing::TestWithParam<KindCase> {};

TEST_P(Routing, ByTheFirstTwoBytes) {
    EXPECT_EQ(classifyReply(GetParam().reply), GetParam().kind);
}

INSTANTIATE_TEST_SUITE_P(
    FirstBytes, Routing,
    ::testing::Values(
        KindCase{{0x74, 0x04}, ReplyKind::TimeData}, KindCase{{0x74, 0x06}, ReplyKind::TimeData},
        KindCase{{0x74, 0x14}, ReplyKind::TimeData}, KindCase{{0x74, 0x20}, ReplyKind::StatusData},
        KindCase{{0x74, 0x05}, ReplyKind::Other}, KindCase{{0x70, 0x20}, ReplyKind::StatusData},
        KindCase{{0x79, 0x20}, ReplyKind::StatusData},
        KindCase{{0x7F, 0x20}, ReplyKind::StatusData}, KindCase{{0x79, 0x21}, ReplyKind::Other},
        KindCase{{0x6F, 0x20}, ReplyKind::Other}, KindCase{{0x80, 0x20}, ReplyKind::Other},
        KindCase{{0x12, 0x11}, ReplyKind::DeviceType}, KindCase{{0x12, 0x20}, ReplyKind::Other},
        KindCase{{0x10, 0x01}, ReplyKind::Other}, KindCase{{0x11, 0x12}, ReplyKind::Other},
        KindCase{{0x12}, ReplyKind::Other}));

struct RunCase {
    ByteVector request;
    int replyLength;
    std::optional<StatusRun> run;
};

void PrintTo(const RunCase& c, std::ostream* os) {
    printBytes(c.request, os);
    *os << " and a reply of " << c.replyLength << " bytes";
}

class StatusRunFromRequest : public ::testing::TestWithParam<RunCase> {};

TEST_P(StatusRunFromRequest, StartAndCountComeFromTheRequest) {
    const auto run = statusRun(GetParam().request, GetParam().replyLength);
    ASSERT_EQ(run.has_value(), GetParam().run.has_value());
    if (run) {
        EXPECT_EQ(run->start, GetParam().run->start);
        EXPECT_EQ(run->storeCount, GetParam().run->storeCount);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, StatusRunFromRequest,
    ::testing::Values(RunCase{{0x61, 0x20, 0x04, 0x85}, 7, StatusRun{0, 4}},
                      RunCase{{0x61, 0x20, 0xE4, 0x65}, 7, StatusRun{14, 2}},
                      RunCase{{0x61, 0x20, 0x50, 0xD1}, 3, StatusRun{5, 0}},
                      RunCase{{0x61, 0x20, 0x09, 0x8A}, 12, StatusRun{0, 9}},
                      RunCase{{0x61, 0x20, 0x2A, 0xAB}, 13, StatusRun{2, 10}},
                      RunCase{{0x61, 0x20, 0x0F, 0x90}, 18, StatusRun{0, 15}},
                      RunCase{{0x61, 0x20, 0xFF, 0x80}, 18, StatusRun{15, 1}},
                      RunCase{{0x61, 0x20, 0x88, 0x09}, 11, StatusRun{8, 8}},
                      RunCase{{0x61, 0x20, 0x99, 0x1A}, 12, StatusRun{9, 7}},
                      // The reply carries another number of bytes than asked for.
                      RunCase{{0x61, 0x20, 0x09, 0x8A}, 11, std::nullopt},
                      RunCase{{0x61, 0x20, 0x09, 0x8A}, 13, std::nullopt},
                      RunCase{{0x61, 0x20, 0x50, 0xD1}, 4, std::nullopt},
                      // The request was no Status Sense.
                      RunCase{{0x20, 0x01, 0x21}, 12, std::nullopt},
                      RunCase{{0x61, 0x0C, 0x01, 0x6E}, 4, std::nullopt},
                      RunCase{{0x60, 0x20, 0x04, 0x84}, 7, std::nullopt},
                      RunCase{{0x00, 0x00, 0x00}, 3, std::nullopt}));

struct MergeCase {
    const char* name;
    int commandIndex; // the request last written
    ByteVector reply;
    bool merged;
    int start; // where the reply's bytes go when merged
};

void PrintTo(const MergeCase& c, std::ostream* os) {
    *os << "command " << c.commandIndex << ", reply ";
    printBytes(c.reply, os);
}

class StatusMerge : public ::testing::TestWithParam<MergeCase> {};

TEST_P(StatusMerge, OnlyAReplyToTheRequestInTheTransmitBufferIsMerged) {
    const MergeCase& c = GetParam();
    DecodingRig rig;
    rig.openLine();
    uint8_t* status = rig.controller.statusDataForTest();
    for (int i = 0; i < 16; ++i)
        status[i] = static_cast<uint8_t>(0xA0 + i);
    status[1] = 0x2D; // all four lamps lit
    rig.controller.showTransportLamps();
    ASSERT_EQ(rig.panel.lamps(), (Lamps{1, 1, 1, 1}));
    const ByteVector before = rig.status();

    rig.controller.sendCommand(c.commandIndex);
    const int lampWrites = rig.panel.lampWrites();
    rig.decode(c.reply);

    ByteVector expected = before;
    if (c.merged) {
        const size_t count = c.reply.size() - 3;
        std::copy_n(c.reply.begin() + 2, count, expected.begin() + c.start);
    }
    EXPECT_EQ(rig.status(), expected);
    EXPECT_EQ(rig.panel.lampWrites(), lampWrites + (c.merged ? 4 : 0));
    const uint8_t byte1 = expected[1];
    EXPECT_EQ(rig.panel.lamps(), (Lamps{byte1 & 0x20 ? 1 : 0, byte1 & 0x01 ? 1 : 0,
                                        byte1 & 0x08 ? 1 : 0, byte1 & 0x04 ? 1 : 0}));
}

INSTANTIATE_TEST_SUITE_P(
    Replies, StatusMerge,
    ::testing::Values(
        MergeCase{"StatusSenseFillsBytes0To8", 11,
                  message({0x79, 0x20, 0x01, 0x21, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}), true,
                  0},
        MergeCase{"StatusSenseVvtrFillsBytes2To11", 12,
                  message({0x7A, 0x20, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B}),
                  true, 2},
        MergeCase{"AfterPlay", 4,
                  message({0x79, 0x20, 0x01, 0x21, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}),
                  false, 0},
        // Play leaves 20 01 21 behind, whose byte 2 would ask for one byte.
        MergeCase{"AfterPlayOneByte", 4, message({0x71, 0x20, 0x00}), false, 0},
        // The time sense's byte 2 would ask for status byte 0.
        MergeCase{"AfterTimeSense", 9, message({0x71, 0x20, 0x00}), false, 0},
        MergeCase{"AfterDeviceTypeRequest", 0, message({0x71, 0x20, 0x00}), false, 0},
        MergeCase{"EightOfNine", 11,
                  message({0x78, 0x20, 0x01, 0x21, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}), false, 0},
        MergeCase{"NineOfTen", 12,
                  message({0x79, 0x20, 0x01, 0x21, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}),
                  false, 0},
        MergeCase{"FourOfNine", 11, message({0x74, 0x20, 0x01, 0x21, 0x02, 0x03}), false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StatusMerge, ACommandActionDecodesTheReplyToItsOwnRequest) {
    DecodingRig rig;
    rig.openLine();
    const ByteVector reply =
        message({0x79, 0x20, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    rig.syscalls.input.assign(reply.begin(), reply.end());
    rig.panel.commands.choose(11);

    rig.controller.issueCommand(rig.panel.commands.selectedTag());
    rig.settle();

    ASSERT_FALSE(rig.syscalls.writes.empty());
    EXPECT_EQ(rig.syscalls.writes.back(), (ByteVector{0x61, 0x20, 0x09, 0x8A}));
    EXPECT_EQ(rig.controller.statusData()[1], 0x20);
    EXPECT_EQ(rig.panel.lamps(), (Lamps{1, 0, 0, 0}));
}

} // namespace
} // namespace deckhand::test
