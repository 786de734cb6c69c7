// SPDX-License-Identifier: MIT
// A link's counters from the line monitor's own events on stamped byte
// streams, and the text a scrape reads in both exposition formats.
#include "app/link_metrics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace deckhand::test {
namespace {

using ByteVector = std::vector<uint8_t>;
constexpr TapSide C = TapSide::Controller;
constexpr TapSide D = TapSide::Device;

struct Read {
    TapSide side;
    ByteVector bytes;
    uint64_t us;
};

struct MetricsCase {
    const char* name;
    std::vector<Read> reads;
    uint64_t finishUs;
    std::vector<std::string> lines; // each must be a line of the Prometheus text
};

// The stream through a real LineMonitor into one link's counters.
LinkCounters countersOf(const std::vector<Read>& reads, uint64_t finishUs) {
    LinkMetrics metrics(1000.0);
    LineMonitor::Options options;
    options.parmrk = false;
    LineMonitor monitor(options, [&metrics](const MonitorEvent& e) { metrics.take(e, 0); });
    for (const Read& read : reads)
        monitor.feed(read.side, read.bytes, read.us);
    monitor.tick(finishUs);
    monitor.finish(finishUs);
    metrics.setUp(true);
    return metrics.counters();
}

std::string render(const LinkCounters& counters, ExpositionFormat format) {
    MetricsBoard board({"vtr1"});
    board.publish(0, counters);
    return renderMetrics(board.sample(), format);
}

bool hasLine(const std::string& text, const std::string& line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

class LinkMetricsStream : public ::testing::TestWithParam<MetricsCase> {};

TEST_P(LinkMetricsStream, CountsWhatTheMonitorSaw) {
    const MetricsCase& c = GetParam();
    const std::string text = render(countersOf(c.reads, c.finishUs), ExpositionFormat::Prometheus);
    for (const std::string& line : c.lines)
        EXPECT_TRUE(hasLine(text, line)) << line << "\n" << text;
}

const MetricsCase kCases[] = {
    {"healthy",
     {{C, {0x00, 0x11, 0x11}, 1'000}, {D, {0x12, 0x11, 0x20, 0x01, 0x44}, 1'500}},
     600'000,
     {"deckhand_link_up{link=\"vtr1\"} 1", "deckhand_commands_total{link=\"vtr1\"} 1",
      "deckhand_replies_total{link=\"vtr1\"} 1", "deckhand_unanswered_total{link=\"vtr1\"} 0",
      "deckhand_over_budget_total{link=\"vtr1\"} 0",
      "deckhand_reply_latency_seconds_bucket{link=\"vtr1\",le=\"0.001\"} 1",
      "deckhand_reply_latency_seconds_count{link=\"vtr1\"} 1",
      "deckhand_last_reply_timestamp_seconds{link=\"vtr1\"} 0.001500"}},
    {"late reply",
     {{C, {0x20, 0x01, 0x21}, 1'000}, {D, {0x10, 0x01, 0x11}, 16'000}},
     600'000,
     {"deckhand_over_budget_total{link=\"vtr1\"} 1",
      "deckhand_reply_latency_seconds_bucket{link=\"vtr1\",le=\"0.01\"} 0",
      "deckhand_reply_latency_seconds_bucket{link=\"vtr1\",le=\"0.02\"} 1",
      "deckhand_reply_latency_seconds_bucket{link=\"vtr1\",le=\"+Inf\"} 1",
      "deckhand_reply_latency_seconds_sum{link=\"vtr1\"} 0.015"}},
    {"nak",
     {{C, {0x20, 0x7F, 0x9F}, 1'000}, {D, {0x11, 0x12, 0x05, 0x28}, 2'000}},
     600'000,
     {"deckhand_naks_total{link=\"vtr1\",reason=\"undefined_command\"} 1",
      "deckhand_naks_total{link=\"vtr1\",reason=\"checksum_error\"} 1",
      "deckhand_naks_total{link=\"vtr1\",reason=\"time_out\"} 0"}},
    {"bad checksum",
     {{C, {0x20, 0x01, 0x21}, 1'000}, {D, {0x10, 0x01, 0x12}, 2'000}},
     600'000,
     {"deckhand_bad_checksums_total{link=\"vtr1\"} 1", "deckhand_replies_total{link=\"vtr1\"} 1"}},
    {"status says local and play",
     {{C, {0x61, 0x20, 0x03, 0x84}, 1'000}, {D, {0x73, 0x20, 0x01, 0x01, 0x00, 0x95}, 2'000}},
     600'000,
     {"deckhand_local{link=\"vtr1\"} 1",
      "deckhand_transport_mode{link=\"vtr1\",deckhand_transport_mode=\"play\"} 1",
      "deckhand_transport_mode{link=\"vtr1\",deckhand_transport_mode=\"stop\"} 0"}},
    {"status then stopped, remote",
     {{C, {0x61, 0x20, 0x03, 0x84}, 1'000},
      {D, {0x73, 0x20, 0x01, 0x01, 0x00, 0x95}, 2'000},
      {C, {0x61, 0x20, 0x03, 0x84}, 20'000},
      {D, {0x73, 0x20, 0x00, 0x20, 0x00, 0xB3}, 21'000}},
     600'000,
     {"deckhand_local{link=\"vtr1\"} 0",
      "deckhand_transport_mode{link=\"vtr1\",deckhand_transport_mode=\"play\"} 0",
      "deckhand_transport_mode{link=\"vtr1\",deckhand_transport_mode=\"stop\"} 1"}},
    {"unanswered",
     {{C, {0x20, 0x01, 0x21}, 1'000}},
     700'000,
     {"deckhand_commands_total{link=\"vtr1\"} 1", "deckhand_unanswered_total{link=\"vtr1\"} 1",
      "deckhand_replies_total{link=\"vtr1\"} 0",
      "deckhand_reply_latency_seconds_count{link=\"vtr1\"} 0"}},
    {"reply without command",
     {{D, {0x10, 0x01, 0x11}, 1'000}},
     700'000,
     {"deckhand_replies_without_command_total{link=\"vtr1\"} 1",
      "deckhand_replies_total{link=\"vtr1\"} 1", "deckhand_commands_total{link=\"vtr1\"} 0"}},
    {"stray bytes",
     {{C, {0x55, 0x55}, 1'000}, {C, {0x20, 0x01, 0x21}, 100'000}, {D, {0x10, 0x01, 0x11}, 101'000}},
     700'000,
     {"deckhand_line_errors_total{link=\"vtr1\",kind=\"stray\"} 1",
      "deckhand_commands_total{link=\"vtr1\"} 1"}},
    {"time code skip while playing",
     {{C, {0x61, 0x20, 0x03, 0x84}, 1'000},
      {D, {0x73, 0x20, 0x00, 0x01, 0x00, 0x94}, 2'000},
      {C, {0x61, 0x0C, 0x01, 0x6E}, 10'000},
      {D, {0x74, 0x04, 0x00, 0x00, 0x00, 0x01, 0x79}, 11'000},
      {C, {0x61, 0x0C, 0x01, 0x6E}, 50'000},
      {D, {0x74, 0x04, 0x10, 0x00, 0x00, 0x01, 0x89}, 51'000}},
     700'000,
     {"deckhand_continuity_events_total{link=\"vtr1\",kind=\"skip\"} 1",
      "deckhand_continuity_events_total{link=\"vtr1\",kind=\"repeat\"} 0"}},
};

INSTANTIATE_TEST_SUITE_P(Streams, LinkMetricsStream, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

TEST(LinkMetricsText, OpenMetricsNamesFamiliesAndEnds) {
    const LinkCounters counters =
        countersOf({{C, {0x20, 0x01, 0x21}, 1'000}, {D, {0x10, 0x01, 0x11}, 1'500}}, 600'000);
    const std::string open = render(counters, ExpositionFormat::OpenMetrics);
    EXPECT_TRUE(hasLine(open, "# TYPE deckhand_commands counter")) << open;
    EXPECT_TRUE(hasLine(open, "deckhand_commands_total{link=\"vtr1\"} 1")) << open;
    EXPECT_TRUE(hasLine(open, "deckhand_commands_created{link=\"vtr1\"} 1000.000000")) << open;
    EXPECT_TRUE(hasLine(open, "# TYPE deckhand_transport_mode stateset")) << open;
    EXPECT_TRUE(hasLine(open, "# UNIT deckhand_reply_latency_seconds seconds")) << open;
    EXPECT_EQ(open.substr(open.size() - 6), "# EOF\n");

    const std::string plain = render(counters, ExpositionFormat::Prometheus);
    EXPECT_TRUE(hasLine(plain, "# TYPE deckhand_commands_total counter")) << plain;
    EXPECT_TRUE(hasLine(plain, "# TYPE deckhand_transport_mode gauge")) << plain;
    EXPECT_EQ(plain.find("_created"), std::string::npos);
    EXPECT_EQ(plain.find("# EOF"), std::string::npos);
}

TEST(LinkMetricsText, AcceptHeaderChoosesTheFormat) {
    EXPECT_EQ(formatForAccept("application/openmetrics-text;version=1.0.0,text/plain;q=0.5"),
              ExpositionFormat::OpenMetrics);
    EXPECT_EQ(formatForAccept("text/plain;version=0.0.4;q=1,*/*;q=0.1"),
              ExpositionFormat::Prometheus);
    EXPECT_EQ(formatForAccept(""), ExpositionFormat::Prometheus);
}

TEST(LinkMetricsText, EveryLinkHasItsOwnSamplesAndNoStatusMeansNoLocal) {
    MetricsBoard board({"a", "b\"c"});
    LinkCounters up;
    up.up = true;
    up.commands = 7;
    board.publish(0, up);
    const std::string text = renderMetrics(board.sample(), ExpositionFormat::Prometheus);
    EXPECT_TRUE(hasLine(text, "deckhand_commands_total{link=\"a\"} 7")) << text;
    EXPECT_TRUE(hasLine(text, "deckhand_commands_total{link=\"b\\\"c\"} 0")) << text;
    EXPECT_TRUE(hasLine(text, "deckhand_link_up{link=\"b\\\"c\"} 0")) << text;
    EXPECT_EQ(text.find("deckhand_local{"), std::string::npos) << text;
}

} // namespace
} // namespace deckhand::test
