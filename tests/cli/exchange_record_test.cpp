// SPDX-License-Identifier: MIT
// The exchange record's JSON Lines (read back by a real parser) and CSV rows.
#include "app/exchange_record.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace deckhand {
namespace {

ExchangeRecord sample() {
    ExchangeRecord record;
    record.wallClockMs = 1'700'000'000'123;
    record.source = "/dev/ttyUSB0";
    record.command = recordCommandName(std::vector<uint8_t>{0x20, 0x01, 0x21});
    record.sent = {0x20, 0x01, 0x21};
    record.reply = {0x10, 0x01, 0x11};
    record.outcome = "ack";
    record.decoded = "ack";
    record.roundTripUs = 3210;
    return record;
}

TEST(ExchangeRecordJson, ReadsBackThroughAParser) {
    const std::string line = jsonLine(sample());
    EXPECT_EQ(line.find('\n'), std::string::npos);
    const auto parsed = nlohmann::json::parse(line);
    EXPECT_EQ(parsed.at("time_ms").get<int64_t>(), 1'700'000'000'123);
    EXPECT_EQ(parsed.at("time").get<std::string>(), "2023-11-14T22:13:20.123Z");
    EXPECT_EQ(parsed.at("source").get<std::string>(), "/dev/ttyUSB0");
    EXPECT_EQ(parsed.at("command").get<std::string>(), "Play");
    EXPECT_EQ(parsed.at("sent").get<std::string>(), "20 01 21");
    EXPECT_EQ(parsed.at("reply").get<std::string>(), "10 01 11");
    EXPECT_EQ(parsed.at("outcome").get<std::string>(), "ack");
    EXPECT_EQ(parsed.at("decoded").get<std::string>(), "ack");
    EXPECT_EQ(parsed.at("round_trip_us").get<uint64_t>(), 3210U);
    EXPECT_DOUBLE_EQ(parsed.at("round_trip_ms").get<double>(), 3.21);
}

TEST(ExchangeRecordJson, EscapesAndSurvivesOddText) {
    ExchangeRecord record = sample();
    record.source = "/tmp/odd \"port\"\n\\";
    record.decoded = std::string("bad \xff byte");
    record.reply.clear();
    record.outcome = "no reply";
    const auto parsed = nlohmann::json::parse(jsonLine(record));
    EXPECT_EQ(parsed.at("source").get<std::string>(), "/tmp/odd \"port\"\n\\");
    EXPECT_EQ(parsed.at("reply").get<std::string>(), "");
    EXPECT_EQ(parsed.at("outcome").get<std::string>(), "no reply");
}

TEST(ExchangeRecordJson, UnknownBytesAreNamedUnknown) {
    EXPECT_EQ(recordCommandName(std::vector<uint8_t>{0x20, 0x7F, 0x9F}), "unknown");
    EXPECT_EQ(recordCommandName(std::vector<uint8_t>{0x61, 0x0C, 0x01, 0x6E}),
              "Current Time Sense (LTC)");
}

struct CsvCase {
    const char* field;
    const char* written;
};

class CsvQuoting : public ::testing::TestWithParam<CsvCase> {};

TEST_P(CsvQuoting, QuotesOnlyWhatNeedsIt) {
    EXPECT_EQ(csvField(GetParam().field), GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CsvQuoting,
    ::testing::Values(CsvCase{"plain", "plain"}, CsvCase{"", ""}, CsvCase{"a,b", "\"a,b\""},
                      CsvCase{"say \"hi\"", "\"say \"\"hi\"\"\""},
                      CsvCase{"two\nlines", "\"two\nlines\""}, CsvCase{"cr\rhere", "\"cr\rhere\""},
                      CsvCase{"Current Time Sense (LTC)", "Current Time Sense (LTC)"}));

TEST(ExchangeRecordCsv, RowMatchesTheHeader) {
    ExchangeRecord record = sample();
    record.decoded = "status bytes 0-8: 00 20; set: STOP, PLAY";
    EXPECT_EQ(csvHeader(),
              "time_ms,time,source,command,sent,reply,outcome,decoded,round_trip_us,round_trip_ms");
    EXPECT_EQ(csvLine(record), "1700000000123,2023-11-14T22:13:20.123Z,/dev/ttyUSB0,Play,20 01 21,"
                               "10 01 11,ack,\"status bytes 0-8: 00 20; set: STOP, PLAY\",3210,"
                               "3.210");
}

} // namespace
} // namespace deckhand
