// SPDX-License-Identifier: MIT
// The exchange observer on fakes: each outcome of an exchange as the record's fields.
#include "app/exchange_observer.h"
#include "app/serial_controller.h"
#include "protocol/catalogue.h"
#include "support/fakes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace deckhand::test {
namespace {

using ByteVector = std::vector<uint8_t>;

ByteVector withChecksum(ByteVector bytes) {
    bytes.push_back(checksum(bytes));
    return bytes;
}

struct KeptRecords final : ExchangeObserver {
    void exchanged(const ExchangeRecord& record) override { records.push_back(record); }
    std::vector<ExchangeRecord> records;
};

struct ObservedRig : ControllerOnFakes<RecordingSyscalls> {
    ObservedRig() : ControllerOnFakes(std::vector<std::optional<std::string>>{"/dev/ttyUSB0"}) {
        clock.step = 1000; // a silent line still reaches the reply deadline
        controller.setExchangeObserver(&kept);
        controller.start();
        syscalls.openFd = 9;
        controller.openPort();
    }
    KeptRecords kept;
};

struct OutcomeCase {
    const char* name;
    int command;
    ByteVector reply; // what the deck sends back
    int writeError;   // non-zero: every write fails with it
    const char* outcome;
    const char* decoded;
    std::vector<std::string> nakBits;
    const char* timecode;
    const char* timeSource;
    int replyExpected;
};

class ObservedOutcome : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(ObservedOutcome, GivesTheRecordItsFields) {
    const OutcomeCase& c = GetParam();
    ObservedRig rig;
    ASSERT_EQ(rig.controller.fileDescriptor(), 9);
    rig.syscalls.input.assign(c.reply.begin(), c.reply.end());
    rig.syscalls.writeError = c.writeError;

    rig.controller.issueCommand(c.command);
    rig.settle();

    ASSERT_EQ(rig.kept.records.size(), 1U);
    const ExchangeRecord& r = rig.kept.records.front();
    const Bytes sent = kCommands[static_cast<size_t>(c.command)].message;
    EXPECT_EQ(r.origin, "click");
    EXPECT_EQ(r.source, "/dev/ttyUSB0");
    EXPECT_EQ(r.command, kCommands[static_cast<size_t>(c.command)].name);
    EXPECT_EQ(r.sent, ByteVector(sent.begin(), sent.end()));
    EXPECT_EQ(r.reply, c.reply);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.decoded, c.decoded);
    EXPECT_EQ(r.nakBits, c.nakBits);
    EXPECT_EQ(r.timecode, c.timecode);
    EXPECT_EQ(r.timeSource, c.timeSource);
    EXPECT_EQ(r.replyExpected, c.replyExpected);
    EXPECT_EQ(r.roundTripUs, rig.controller.stopTime() - rig.controller.startTime());
    EXPECT_EQ(r.overBudget, !c.reply.empty() && r.roundTripUs > kReplyBudgetUs);
    EXPECT_GT(r.wallClockMs, 1'600'000'000'000);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ObservedOutcome,
    ::testing::Values(
        OutcomeCase{"Ack", kPlayIndex, {0x10, 0x01, 0x11}, 0, "ack", "ack", {}, "", "", 3},
        OutcomeCase{"NakWithTwoBits",
                    kPlayIndex,
                    withChecksum({0x11, 0x12, 0x05}),
                    0,
                    "nak",
                    "nak: undefined command, checksum error",
                    {"undefined command", "checksum error"},
                    "",
                    "",
                    4},
        OutcomeCase{"LtcTime",
                    kCurrTimeSenseLTCIndex,
                    withChecksum({0x74, 0x04, 0x04, 0x03, 0x02, 0x01}),
                    0,
                    "reply",
                    "LTC 01:02:03:04",
                    {},
                    "01:02:03:04",
                    "LTC",
                    7},
        OutcomeCase{"VitcTime",
                    kCurrTimeSenseVITCIndex,
                    withChecksum({0x74, 0x06, 0x10, 0x20, 0x30, 0x12}),
                    0,
                    "reply",
                    "VITC 12:30:20:10",
                    {},
                    "12:30:20:10",
                    "VITC",
                    7},
        OutcomeCase{"Silent", kStopIndex, {}, 0, "no reply", "", {}, "", "", 0},
        OutcomeCase{"ShortReply",
                    kCurrTimeSenseLTCIndex,
                    {0x74, 0x04, 0x01, 0x02},
                    0,
                    "short reply",
                    "short reply: 4 of 7 bytes",
                    {},
                    "",
                    "",
                    7},
        OutcomeCase{"WriteFailed", kStopIndex, {}, EINVAL, "write failed", "", {}, "", "", 0},
        OutcomeCase{"LineLost", kStopIndex, {}, ENXIO, "line lost", "", {}, "", "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ObservedExchange, ADeviceTypeReplyNamesTheModel) {
    ObservedRig rig;
    const ByteVector reply = withChecksum({0x12, 0x11, 0x20, 0x01});
    rig.syscalls.input.assign(reply.begin(), reply.end());
    rig.controller.issueCommand(kDeviceTypeRequestIndex);
    rig.settle();
    ASSERT_EQ(rig.kept.records.size(), 1U);
    EXPECT_EQ(rig.kept.records[0].model, deviceTypeText(deviceCode(0x20, 0x01)));
    EXPECT_EQ(rig.kept.records[0].decoded,
              "model " + deviceTypeText(deviceCode(0x20, 0x01)) + " (code 2001)");
    // The panel shows what it always has.
    EXPECT_EQ(rig.panel.portStatus.text, deviceTypeText(deviceCode(0x20, 0x01)));
}

TEST(ObservedExchange, StatusRepliesSayWhichBitsChangedSinceTheLastOne) {
    ObservedRig rig;
    const ByteVector stopped =
        withChecksum({0x79, 0x20, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    const ByteVector playing =
        withChecksum({0x79, 0x20, 0x01, 0x01, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    rig.syscalls.input.assign(stopped.begin(), stopped.end());
    rig.controller.issueCommand(kStatusSenseIndex);
    rig.settle();
    rig.syscalls.input.assign(playing.begin(), playing.end());
    rig.controller.issueCommand(kStatusSenseIndex);
    rig.settle();

    ASSERT_EQ(rig.kept.records.size(), 2U);
    EXPECT_EQ(rig.kept.records[0].statusChanged, (std::vector<std::string>{"+STOP"}));
    EXPECT_EQ(rig.kept.records[1].statusChanged,
              (std::vector<std::string>{"+LOCAL", "+PLAY", "-STOP", "+SERVO LOCK"}));
    EXPECT_EQ(rig.kept.records[1].decoded,
              "status bytes 0-8: 01 01 80 00 00 00 00 00 00; set: LOCAL, PLAY, SERVO LOCK; "
              "changed: +LOCAL, +PLAY, -STOP, +SERVO LOCK");
}

TEST(ObservedExchange, PollStepsAreRecordedAsPolls) {
    ObservedRig rig;
    rig.panel.autoStatus.value = 1;
    rig.controller.switchAutoStatus(1);
    const int steps = rig.timers.advance(1.0); // every 0.2 s once open
    ASSERT_GE(steps, 3);
    ASSERT_EQ(rig.kept.records.size(), static_cast<size_t>(steps));
    for (size_t i = 0; i < rig.kept.records.size(); ++i) {
        const ExchangeRecord& r = rig.kept.records[i];
        EXPECT_EQ(r.origin, "poll");
        EXPECT_EQ(r.outcome, "no reply");
        const Bytes sent = kCommands[static_cast<size_t>(kPollSequence[i])].message;
        EXPECT_EQ(r.sent, ByteVector(sent.begin(), sent.end()));
    }
}

TEST(ObservedExchange, NothingIsRecordedWithoutAnOpenLineOrAfterTheObserverIsUnset) {
    ObservedRig rig;
    rig.controller.closePort();
    rig.controller.issueCommand(kPlayIndex);
    rig.settle();
    EXPECT_TRUE(rig.kept.records.empty());
    EXPECT_EQ(rig.panel.xmt.text, "Serial port not open!");

    rig.controller.openPort();
    rig.controller.setExchangeObserver(nullptr);
    rig.controller.issueCommand(kPlayIndex);
    rig.settle();
    EXPECT_TRUE(rig.kept.records.empty());
}

struct SourceCase {
    uint8_t kind;
    const char* name;
};

class TimeDataSources : public ::testing::TestWithParam<SourceCase> {};

TEST_P(TimeDataSources, AreNamed) {
    EXPECT_STREQ(timeSourceLogName(GetParam().kind), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Table, TimeDataSources,
                         ::testing::Values(SourceCase{0x00, "timer 1"}, SourceCase{0x01, "timer 2"},
                                           SourceCase{0x04, "LTC"},
                                           SourceCase{0x05, "LTC user bits"},
                                           SourceCase{0x06, "VITC"},
                                           SourceCase{0x07, "VITC user bits"},
                                           SourceCase{0x14, "LTC"}, SourceCase{0x02, ""}));

TEST(ExchangeDescriber, UserBitsAreShownAsEightHexDigits) {
    ExchangeDescriber describer;
    const ByteVector reply = withChecksum({0x74, 0x05, 0x78, 0x56, 0x34, 0x12});
    ExchangeFacts facts;
    facts.sent = kCurrTimeSenseLTCMsg;
    facts.reply = reply;
    facts.outcome = ReplyOutcome::Complete;
    facts.expected = 7;
    const ExchangeRecord record = describer.describe(facts);
    EXPECT_EQ(record.outcome, "reply");
    EXPECT_EQ(record.timeSource, "LTC user bits");
    EXPECT_EQ(record.decoded, "LTC user bits 12345678");
}

} // namespace
} // namespace deckhand::test

namespace deckhand::test {
namespace {

// Whole replies checked against the command sent, as the window's log and
// deckhand-cli see them.
struct CheckCase {
    const char* name;
    ByteVector sent;
    ByteVector reply;
    const char* outcome;
    const char* decoded;
};

class ReplyChecks : public ::testing::TestWithParam<CheckCase> {};

TEST_P(ReplyChecks, GiveTheOutcome) {
    const CheckCase& c = GetParam();
    ExchangeDescriber describer;
    ExchangeFacts facts;
    facts.sent = c.sent;
    facts.reply = c.reply;
    facts.outcome = ReplyOutcome::Complete;
    facts.expected = static_cast<int>(c.reply.size());
    const ExchangeRecord record = describer.describe(facts);
    EXPECT_EQ(record.outcome, c.outcome);
    EXPECT_EQ(record.decoded, c.decoded);
    EXPECT_STREQ(outcomeWord(facts), c.outcome);
    // A reply that fails a check leaves no status behind it.
    if (std::string_view(c.outcome) != "reply") {
        EXPECT_FALSE(exchangeStatus(facts).has_value());
        EXPECT_EQ(describer.status(), StatusMemory{});
    }
}

// The window's log says what is wrong with the reply; the panel shows the
// bytes as it always has.
TEST(ReplyChecksInTheWindow, MarkTheLogAndLeaveThePanelAsItWas) {
    ObservedRig rig;
    const ByteVector bad = {0x12, 0x11, 0x20, 0x01, 0xBB};
    rig.syscalls.input.assign(bad.begin(), bad.end());
    rig.controller.issueCommand(kDeviceTypeRequestIndex);
    rig.settle();
    ASSERT_EQ(rig.kept.records.size(), 1U);
    EXPECT_EQ(rig.kept.records[0].outcome, "bad checksum");
    EXPECT_EQ(rig.kept.records[0].model, "");
    EXPECT_EQ(rig.panel.rcv.text, "0x12  11  20  01  bb  ");

    const ByteVector ack = {0x10, 0x01, 0x11};
    rig.syscalls.input.assign(ack.begin(), ack.end());
    rig.controller.issueCommand(kDeviceTypeRequestIndex);
    rig.settle();
    ASSERT_EQ(rig.kept.records.size(), 2U);
    EXPECT_EQ(rig.kept.records[1].outcome, "unexpected reply");
    EXPECT_EQ(rig.panel.rcv.text, "0x10  01  11    (Ack)");
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReplyChecks,
    ::testing::Values(CheckCase{"BadChecksum",
                                {0x00, 0x11, 0x11},
                                {0x12, 0x11, 0x20, 0x01, 0xBB},
                                "bad checksum",
                                "bad checksum: checksum should be 44, not bb"},
                      CheckCase{"BadChecksumOnAnAck",
                                {0x20, 0x01, 0x21},
                                {0x10, 0x01, 0x12},
                                "bad checksum",
                                "bad checksum: checksum should be 11, not 12"},
                      CheckCase{"EighteenBytesOfFF",
                                {0x00, 0x11, 0x11},
                                ByteVector(18, 0xFF),
                                "bad checksum",
                                "bad checksum: checksum should be ef, not ff"},
                      CheckCase{"AnAckToASense",
                                {0x00, 0x11, 0x11},
                                {0x10, 0x01, 0x11},
                                "unexpected reply",
                                "unexpected reply: expected a device type reply or a nak"},
                      CheckCase{"StatusToPlay",
                                {0x20, 0x01, 0x21},
                                withChecksum({0x71, 0x20, 0x20}),
                                "unexpected reply",
                                "unexpected reply: expected an ack or a nak"},
                      CheckCase{"TimeDataForStatus",
                                {0x61, 0x20, 0x0A, 0x8B},
                                withChecksum({0x74, 0x04, 0x00, 0x00, 0x00, 0x00}),
                                "unexpected reply",
                                "unexpected reply: expected status data or a nak"},
                      CheckCase{"ANakAnswersAnything",
                                {0x61, 0x20, 0x0A, 0x8B},
                                withChecksum({0x11, 0x12, 0x01}),
                                "nak",
                                "nak: undefined command"},
                      CheckCase{"AnUnknownCommandIsNotChecked",
                                {0x2F, 0x7E, 0xAD},
                                withChecksum({0x71, 0x20, 0x20}),
                                "reply",
                                ""},
                      CheckCase{"TheRightStatus",
                                {0x61, 0x20, 0x01, 0x82},
                                withChecksum({0x71, 0x20, 0x20}),
                                "reply",
                                "status bytes 0-0: 20; set: CASSETTE OUT; changed: +CASSETTE OUT"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace deckhand::test

namespace deckhand::test {
namespace {

// A whole message sent for a replay is the send panel's exchange in every
// text, log line and byte; only its record's origin says replay.
TEST(ReplayedMessages, AreTheSendPanelsExchangeWithTheirOwnOrigin) {
    struct Seen {
        std::string xmit, rcv;
        std::vector<std::string> logLines;
        std::vector<std::vector<uint8_t>> writes;
        ExchangeRecord record;
    };
    const auto send = [](const std::optional<RecordOrigin>& origin, const ByteVector& reply) {
        ObservedRig rig;
        rig.diagnostics.logLines.clear();
        rig.syscalls.writes.clear();
        rig.syscalls.input.assign(reply.begin(), reply.end());
        const ByteVector stop = {0x20, 0x00, 0x20};
        if (origin)
            rig.controller.sendWholeMessage(stop, *origin);
        else
            rig.controller.sendWholeMessage(stop);
        rig.settle();
        Seen seen{rig.panel.xmt.text,
                  rig.panel.rcv.text,
                  rig.diagnostics.logLines,
                  rig.syscalls.writes,
                  {}};
        EXPECT_EQ(rig.kept.records.size(), 1U);
        if (!rig.kept.records.empty()) seen.record = rig.kept.records.back();
        return seen;
    };
    for (const ByteVector& reply : {ByteVector{0x10, 0x01, 0x11}, ByteVector{}}) {
        SCOPED_TRACE(reply.empty() ? "silent" : "ack");
        const Seen click = send(std::nullopt, reply);
        const Seen replayed = send(RecordOrigin::Replay, reply);
        EXPECT_EQ(click.record.origin.word(), std::string_view("click"));
        EXPECT_EQ(replayed.record.origin.word(), std::string_view("replay"));
        EXPECT_EQ(replayed.xmit, click.xmit);
        EXPECT_EQ(replayed.rcv, click.rcv);
        EXPECT_EQ(replayed.writes, click.writes);
        ASSERT_EQ(replayed.logLines.size(), click.logLines.size());
        for (size_t i = 0; i < click.logLines.size(); ++i)
            if (click.logLines[i].rfind("Xmit time", 0) != 0 &&
                click.logLines[i].rfind("duration", 0) != 0) {
                EXPECT_EQ(replayed.logLines[i], click.logLines[i]);
            }
        EXPECT_EQ(replayed.record.outcome.word(), click.record.outcome.word());
        EXPECT_EQ(replayed.record.decoded, click.record.decoded);
    }
}

} // namespace
} // namespace deckhand::test
