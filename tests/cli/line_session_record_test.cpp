// SPDX-License-Identifier: MIT
// deckhand-cli's exchange records against the emulated deck on a
// pseudo-terminal: the later fields filled as the window's log fills them.
#include "cli/line_session.h"
#include "protocol/catalogue.h"
#include "protocol/command_set.h"
#include "protocol/reply_reading.h"
#include "support/deck_on_pty.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace deckhand::cli {
namespace {

using Strings = std::vector<std::string>;

// Whether a record is over the reply budget: surely (the deck waits longer
// than the budget, or a short reply waits out the deadline), never (no reply
// came), or as its own round trip says (a quick deck may still be late on a
// busy machine).
enum class Budget { Late, NoReply, ByRoundTrip };

struct RecordCase {
    const char* name;
    void (*deck)(emulator::DeckOptions&);
    std::vector<uint8_t> sent;
    const char* origin;
    const char* outcome;
    int replyExpected;
    Strings nak;
    const char* model;
    const char* timecode;
    const char* timeSource;
    Strings statusChanged;
    Budget budget;
};

void asItIs(emulator::DeckOptions& /*options*/) {}

class CliRecordFields : public ::testing::TestWithParam<RecordCase> {};

TEST_P(CliRecordFields, AreFilledAsTheWindowFillsThem) {
    const RecordCase& c = GetParam();
    emulator::DeckOptions options;
    c.deck(options);
    test::DeckOnPty deck(options);
    ASSERT_TRUE(deck.ok());
    LineSession line(deck.path());
    std::string reason;
    ASSERT_TRUE(line.open(reason)) << reason;

    const Exchange exchange = line.exchange(c.sent, c.origin);
    const ExchangeRecord& r = exchange.record;
    EXPECT_EQ(r.origin, c.origin);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.replyExpected, c.replyExpected);
    EXPECT_EQ(r.nakBits, c.nak);
    EXPECT_EQ(r.model, c.model);
    EXPECT_EQ(r.timecode, c.timecode);
    EXPECT_EQ(r.timeSource, c.timeSource);
    EXPECT_EQ(r.statusChanged, c.statusChanged);
    const bool late = c.budget == Budget::Late ||
                      (c.budget == Budget::ByRoundTrip && r.roundTripUs > kReplyBudgetUs);
    EXPECT_EQ(r.overBudget, late) << r.roundTripUs << " us";
    // The same in the JSON Lines record.
    const nlohmann::json json = recordJson(r);
    EXPECT_EQ(json.at("origin"), c.origin);
    EXPECT_EQ(json.at("reply_expected"), c.replyExpected);
    EXPECT_EQ(json.at("nak").get<Strings>(), c.nak);
    EXPECT_EQ(json.at("status_changed").get<Strings>(), c.statusChanged);
    EXPECT_EQ(json.at("over_budget"), late);
}

std::vector<uint8_t> bytes(Bytes message) {
    return {message.begin(), message.end()};
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliRecordFields,
    ::testing::Values(RecordCase{"SendAck",
                                 asItIs,
                                 bytes(kPlayMsg),
                                 LineSession::kOriginCli,
                                 "ack",
                                 3,
                                 {},
                                 "",
                                 "",
                                 "",
                                 {},
                                 Budget::ByRoundTrip},
                      RecordCase{"PolledModel",
                                 asItIs,
                                 bytes(kDeviceTypeRequestMsg),
                                 LineSession::kOriginPoll,
                                 "reply",
                                 5,
                                 {},
                                 "BVW-40",
                                 "",
                                 "",
                                 {},
                                 Budget::ByRoundTrip},
                      RecordCase{"PolledTimeCode",
                                 asItIs,
                                 bytes(kCurrTimeSenseLTCMsg),
                                 LineSession::kOriginPoll,
                                 "reply",
                                 7,
                                 {},
                                 "",
                                 "00:00:00:00",
                                 "LTC",
                                 {},
                                 Budget::ByRoundTrip},
                      RecordCase{"ScriptStatus",
                                 asItIs,
                                 {0x61, 0x20, 0x0a, 0x8b},
                                 LineSession::kOriginScript,
                                 "reply",
                                 13,
                                 {},
                                 "",
                                 "",
                                 "",
                                 {"+STOP"},
                                 Budget::ByRoundTrip},
                      RecordCase{"NakWithItsBitsNamed",
                                 [](emulator::DeckOptions& o) { o.nakAll = true; },
                                 bytes(kPlayMsg),
                                 LineSession::kOriginCli,
                                 "nak",
                                 4,
                                 {"undefined command"},
                                 "",
                                 "",
                                 "",
                                 {},
                                 Budget::ByRoundTrip},
                      RecordCase{"Silent",
                                 [](emulator::DeckOptions& o) { o.silent = true; },
                                 bytes(kPlayMsg),
                                 LineSession::kOriginCli,
                                 "no reply",
                                 0,
                                 {},
                                 "",
                                 "",
                                 "",
                                 {},
                                 Budget::NoReply},
                      RecordCase{"ShortReply",
                                 [](emulator::DeckOptions& o) { o.truncate = 3; },
                                 bytes(kDeviceTypeRequestMsg),
                                 LineSession::kOriginCli,
                                 "short reply",
                                 5,
                                 {},
                                 "",
                                 "",
                                 "",
                                 {},
                                 Budget::Late},
                      RecordCase{"LateReply",
                                 [](emulator::DeckOptions& o) { o.latencyUs = 15'000; },
                                 bytes(kStopMsg),
                                 LineSession::kOriginCli,
                                 "ack",
                                 3,
                                 {},
                                 "",
                                 "",
                                 "",
                                 {},
                                 Budget::Late}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CliRecordSession, StatusChangesAreSinceTheSessionsLastStatusReply) {
    test::DeckOnPty deck;
    ASSERT_TRUE(deck.ok());
    LineSession line(deck.path());
    std::string reason;
    ASSERT_TRUE(line.open(reason)) << reason;
    EXPECT_EQ(line.exchange(kStatusSenseMsg).record.statusChanged, Strings{"+STOP"});
    EXPECT_EQ(line.exchange(kStatusSenseMsg).record.statusChanged, Strings{});
    EXPECT_EQ(line.exchange(kPlayMsg).record.outcome, "ack");
    const Strings changed = line.exchange(kStatusSenseMsg).record.statusChanged;
    EXPECT_NE(std::find(changed.begin(), changed.end(), "+PLAY"), changed.end());
    EXPECT_NE(std::find(changed.begin(), changed.end(), "-STOP"), changed.end());
}

TEST(CliRecordSession, ADeckThatVanishesGivesALineLostRecord) {
    auto deck = std::make_unique<test::DeckOnPty>();
    ASSERT_TRUE(deck->ok());
    LineSession line(deck->path());
    std::string reason;
    ASSERT_TRUE(line.open(reason)) << reason;
    deck.reset();
    const Exchange exchange = line.exchange(kCurrTimeSenseLTCMsg, LineSession::kOriginPoll);
    EXPECT_EQ(exchange.record.outcome, "line lost");
    EXPECT_EQ(exchange.record.origin, "poll");
    EXPECT_EQ(exchange.record.replyExpected, 0);
    EXPECT_FALSE(exchange.record.overBudget);
}

} // namespace
} // namespace deckhand::cli

namespace deckhand::cli {
namespace {

// One reading per exchange: the record, the outcome and the decoded fields
// all come from the reply read once where it came in.
TEST(CliReading, IsMadeOncePerExchange) {
    test::DeckOnPty deck;
    ASSERT_TRUE(deck.ok());
    LineSession line(deck.path());
    std::string reason;
    ASSERT_TRUE(line.open(reason)) << reason;
    for (Bytes message : {Bytes(kDeviceTypeRequestMsg), Bytes(kStatusSenseMsg),
                          Bytes(kCurrTimeSenseLTCMsg), Bytes(kPlayMsg)}) {
        const uint64_t before = replyReadingsMade();
        const Exchange exchange = line.exchange(message);
        EXPECT_EQ(replyReadingsMade() - before, 1U) << exchange.record.command;
        EXPECT_EQ(exchange.record.outcome, exchange.isAck ? "ack" : "reply");
    }
}

// The sense returns the deck answers are said in words and as fields.
TEST(CliReading, SaysWhatSenseReturnsMean) {
    test::DeckOnPty deck;
    ASSERT_TRUE(deck.ok());
    LineSession line(deck.path());
    std::string reason;
    ASSERT_TRUE(line.open(reason)) << reason;
    struct Sense {
        const char* command;
        const char* name;
        const char* decoded;
        const char* field;
        nlohmann::json value;
    };
    const Sense senses[] = {
        {"preroll-time-sense", "preroll time", "preroll time 00:00:05:00", "time", "00:00:05:00"},
        {"command-speed-sense", "command speed", "command speed 0 (0.00x)", "speed_data", 0},
        {"timer-mode-sense", "timer mode", "timer mode 00", "value", 0},
    };
    for (const Sense& sense : senses) {
        const auto message = encodeNamed(sense.command);
        ASSERT_TRUE(message && message->ok()) << sense.command;
        const Exchange exchange = line.exchange(message->bytes);
        EXPECT_EQ(exchange.record.outcome, "reply") << sense.command;
        EXPECT_EQ(exchange.record.decoded, sense.decoded) << sense.command;
        const nlohmann::json fields = decodedJson(exchange);
        EXPECT_EQ(fields.value(sense.field, nlohmann::json()), sense.value) << fields.dump();
        EXPECT_EQ(fields.value("sense", ""), sense.name) << fields.dump();
    }
}

} // namespace
} // namespace deckhand::cli
