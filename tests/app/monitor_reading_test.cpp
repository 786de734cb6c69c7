// SPDX-License-Identifier: MIT
// A monitored exchange is read once, as the controller's and the command
// line's are: the record the monitor hands on comes from one reading.
#include "app/line_monitor.h"
#include "protocol/reply_reading.h"

#include <gtest/gtest.h>

#include <vector>

namespace deckhand::test {
namespace {

TEST(MonitorReading, IsMadeOncePerHeardExchange) {
    std::vector<MonitorEvent> events;
    LineMonitor monitor({}, [&](const MonitorEvent& e) { events.push_back(e); });
    struct Heard {
        std::vector<uint8_t> command;
        std::vector<uint8_t> reply;
        const char* outcome;
    };
    const Heard heard[] = {
        {{0x20, 0x01, 0x21}, {0x10, 0x01, 0x11}, "ack"},
        {{0x61, 0x20, 0x11, 0x92}, {0x71, 0x20, 0x01, 0x93}, "bad checksum"},
        {{0x61, 0x0C, 0x01, 0x6E}, {0x74, 0x04, 0x00, 0x00, 0x00, 0x01, 0x79}, "reply"},
    };
    uint64_t at = 1000;
    for (const Heard& h : heard) {
        const uint64_t before = replyReadingsMade();
        monitor.feed(TapSide::Controller, h.command, at);
        monitor.feed(TapSide::Device, h.reply, at + 1000);
        at += 100'000;
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().kind, MonitorEvent::Kind::Exchange);
        EXPECT_EQ(events.back().record.outcome, h.outcome);
        EXPECT_EQ(replyReadingsMade() - before, 1U) << h.outcome;
    }
    EXPECT_EQ(events.size(), std::size(heard));
}

} // namespace
} // namespace deckhand::test
