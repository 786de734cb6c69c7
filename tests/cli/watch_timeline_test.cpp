// SPDX-License-Identifier: MIT
// watch's continuity check and change-only rows, on reads from the emulated
// deck over a pseudo-terminal.
#include "cli/watch_timeline.h"
#include "protocol/messages.h"
#include "support/deck_on_pty.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace deckhand::cli {
namespace {

uint64_t steadyUs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Reads as watch does: time code, then status, `count` times about a frame apart.
void watchFor(LineSession& line, WatchTimeline& timeline, int count) {
    for (int i = 0; i < count; ++i) {
        const uint64_t sent = steadyUs();
        const Exchange tc = line.exchange(kCurrTimeSenseLTCMsg, LineSession::kOriginPoll);
        timeline.timecodeRead(tc, sent, steadyUs());
        timeline.statusRead(line.exchange(watchStatusRequest(timeline.wantsShortStatus()),
                                          LineSession::kOriginPoll));
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
}

class WatchTimelineOnDeck : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(deck.ok());
        std::string reason;
        ASSERT_TRUE(line.open(reason)) << reason;
    }
    test::DeckOnPty deck;
    LineSession line{deck.path()};
};

TEST_F(WatchTimelineOnDeck, ChangesWritesOneRowPerChangeWithItsTimeCodeRange) {
    std::ostringstream out;
    WatchTimeline timeline({true, true, std::nullopt}, out);
    auto options = deck.options();
    options.allCommands = true; // the servo locks after play
    deck.setOptions(options);
    watchFor(line, timeline, 4);
    line.exchange(kPlayMsg);
    watchFor(line, timeline, 20);
    line.exchange(kStopMsg);
    watchFor(line, timeline, 4);
    timeline.finish(wallClockMs());

    // Stopped; playing; playing with the servo locked (half a second in); stopped.
    const auto rows = lines(out.str());
    ASSERT_EQ(rows.size(), 4U) << out.str();
    const auto stopped = nlohmann::json::parse(rows[0]);
    const auto played = nlohmann::json::parse(rows[1]);
    const auto locked = nlohmann::json::parse(rows[2]);
    const auto last = nlohmann::json::parse(rows[3]);
    EXPECT_EQ(stopped.at("mode"), "stop");
    EXPECT_EQ(stopped.at("next_mode"), "play");
    EXPECT_EQ(stopped.at("from"), "00:00:00:00");
    EXPECT_EQ(played.at("mode"), "play");
    EXPECT_EQ(played.at("set"), nlohmann::json({"PLAY"}));
    EXPECT_EQ(played.at("cleared"), nlohmann::json({"STOP"}));
    EXPECT_NE(played.at("to"), played.at("from")) << rows[1];
    EXPECT_GT(played.at("seconds").get<double>(), 0.3);
    EXPECT_EQ(locked.at("set"), nlohmann::json({"SERVO LOCK"}));
    EXPECT_EQ(locked.at("from"), played.at("to"));
    EXPECT_EQ(locked.at("next_mode"), "stop");
    EXPECT_EQ(last.at("mode"), "stop");
    EXPECT_FALSE(last.contains("next_mode"));
    EXPECT_EQ(last.at("from"), locked.at("to"));
    EXPECT_EQ(last.at("from"), last.at("to"));
    EXPECT_GT(timeline.continuity().comparisons(), 5);
    EXPECT_EQ(timeline.continuity().events(), 0);
}

TEST_F(WatchTimelineOnDeck, CountingAtTheWrongRateSkipsAtEachSecond) {
    // The deck runs at 25 frames a second; counted at 30, each second's
    // turn looks like five frames skipped.
    std::ostringstream out;
    WatchTimeline timeline({false, false, FrameRate::Fps30}, out);
    line.exchange(kPlayMsg);
    watchFor(line, timeline, 40);
    EXPECT_GE(timeline.continuity().skips(), 1) << out.str();
    EXPECT_NE(out.str().find(" continuity skip: 00:00:0"), std::string::npos) << out.str();
}

TEST_F(WatchTimelineOnDeck, NothingIsWrittenWhenNothingChangesOrJumps) {
    std::ostringstream out;
    WatchTimeline timeline({false, false, std::nullopt}, out);
    line.exchange(kPlayMsg);
    watchFor(line, timeline, 8);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(timeline.continuity().rate(), FrameRate::Fps25);
}

} // namespace
} // namespace deckhand::cli
