// SPDX-License-Identifier: MIT
// The tape's motion under cue up, preroll, jog, var and shuttle, the LOCAL
// switch, and in and out points, all on the deck's own clock parameter: no
// test here waits.
#include "emulator/deck.h"
#include "emulator/deck_bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using deckhand::emulator::Deck;
using deckhand::emulator::DeckOptions;
using deckhand::emulator::Timecode;
using deckhand::emulator::Transport;
using deckhand::test::allCommands;
using deckhand::test::bcd;
using deckhand::test::Bytes;
using deckhand::test::kAck;
using deckhand::test::sealed;

constexpr uint64_t kStart = 2'000'000;
constexpr uint64_t kSecond = 1'000'000;
const Bytes kLtcSense = {0x61, 0x0C, 0x01, 0x6E};

// Cue up with data to `tc`, written out as the controller sends it.
Bytes cueTo(const Timecode& tc) {
    return sealed({0x24, 0x31, bcd(tc.frames), bcd(tc.seconds), bcd(tc.minutes), bcd(tc.hours)});
}

Bytes ltcReply(const Timecode& tc) {
    return sealed({0x74, 0x04, bcd(tc.frames), bcd(tc.seconds), bcd(tc.minutes), bcd(tc.hours)});
}

int64_t framesOf(const Timecode& tc, int fps) {
    return ((tc.hours * 60LL + tc.minutes) * 60 + tc.seconds) * fps + tc.frames;
}

Bytes exchange(Deck& deck, const Bytes& command, uint64_t now) {
    return deckhand::test::exchangeAt(deck, command, now);
}

struct CueCase {
    const char* name;
    int fps;
    Timecode from; // cued there first, and left to arrive
    Timecode to;
    uint64_t windUs;       // how long the wind takes at 10x
    uint8_t windingStatus; // status byte 1 while winding
    uint8_t directionBit;  // status byte 2 bit 2 while winding
};

class Cue : public testing::TestWithParam<CueCase> {};

TEST_P(Cue, WindsAtTenTimesPlayThenReportsCueComplete) {
    const CueCase& c = GetParam();
    Deck deck(allCommands(c.fps));
    // The first cue leaves the tape at `from`; an hour is ample for it.
    ASSERT_EQ(exchange(deck, cueTo(c.from), kStart), kAck);
    const uint64_t t0 = kStart + 3600 * kSecond;
    ASSERT_EQ(deck.timecode(t0), c.from);

    ASSERT_EQ(exchange(deck, cueTo(c.to), t0), kAck);
    const uint64_t halfway = t0 + c.windUs / 2;
    EXPECT_EQ(deck.transport(halfway), Transport::Cueing);
    EXPECT_EQ(deck.statusByte(1, halfway), c.windingStatus);
    EXPECT_EQ(deck.statusByte(2, halfway), c.directionBit);
    const int64_t halfFrames = (framesOf(c.from, c.fps) + framesOf(c.to, c.fps)) / 2;
    EXPECT_NEAR(framesOf(deck.timecode(halfway), c.fps), halfFrames, 1);

    const uint64_t before = t0 + c.windUs - 1;
    EXPECT_EQ(deck.transport(before), Transport::Cueing);
    EXPECT_EQ(deck.statusByte(2, before) & 0x01, 0);

    // Arrived: still, standby on, cue up complete, and LTC reads the target
    // however long it waits.
    for (uint64_t at : {t0 + c.windUs, t0 + c.windUs + 60 * kSecond}) {
        EXPECT_EQ(deck.transport(at), Transport::Stopped);
        EXPECT_EQ(deck.statusByte(1, at), 0xA0);
        EXPECT_EQ(deck.statusByte(2, at), 0x03 | c.directionBit);
        EXPECT_EQ(exchange(deck, kLtcSense, at), ltcReply(c.to));
    }

    // The next transport command clears cue up complete.
    const uint64_t later = t0 + c.windUs + 61 * kSecond;
    exchange(deck, {0x20, 0x01, 0x21}, later);
    EXPECT_EQ(deck.statusByte(2, later) & 0x01, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Deck, Cue,
    testing::Values(
        CueCase{"forward_one_minute", 25, {0, 0, 0, 0}, {0, 1, 0, 0}, 6 * kSecond, 0x04, 0x00},
        CueCase{"back_fifty_seconds", 25, {0, 1, 0, 0}, {0, 0, 10, 0}, 5 * kSecond, 0x08, 0x04},
        CueCase{"forward_to_a_frame_at_30fps",
                30,
                {0, 0, 0, 0},
                {0, 0, 1, 15},
                // 45 frames of 1/30 s, rounded up to a whole
                // microsecond, at 10x: 1.5 s / 10.
                150'000,
                0x04,
                0x00},
        CueCase{"an_hour_back", 25, {1, 0, 0, 0}, {0, 0, 0, 0}, 360 * kSecond, 0x08, 0x04}),
    [](const testing::TestParamInfo<CueCase>& info) { return info.param.name; });

TEST(DeckMotion, PrerollCuesToTheInPointLessThePrerollTime) {
    Deck deck(allCommands());
    // In point 00:01:00:00, preroll time 00:00:10:00.
    exchange(deck, sealed({0x44, 0x14, 0x00, 0x00, 0x01, 0x00}), kStart);
    exchange(deck, sealed({0x44, 0x31, 0x00, 0x10, 0x00, 0x00}), kStart);
    EXPECT_EQ(exchange(deck, {0x20, 0x30, 0x50}, kStart), kAck);
    // 50 s of tape at 10x.
    EXPECT_EQ(deck.transport(kStart + 5 * kSecond - 1), Transport::Cueing);
    EXPECT_EQ(exchange(deck, kLtcSense, kStart + 5 * kSecond), ltcReply({0, 0, 50, 0}));
    EXPECT_EQ(deck.statusByte(2, kStart + 5 * kSecond) & 0x01, 0x01);
}

struct SpeedCase {
    const char* name;
    Bytes command;
    uint64_t spanUs;
    int64_t frames; // moved over the span at 25 fps; negative in reverse
};

class Speed : public testing::TestWithParam<SpeedCase> {};

// Speed data N: 10^(N/32 - 2) times play, so 0x20 is 0.1x, 0x40 1x, 0x60
// 10x, 0x4F about 2.94x; a second byte N' adds N'/256 of the step to N+1.
TEST_P(Speed, MovesTheTimeCodeByTheTableSpeed) {
    const SpeedCase& c = GetParam();
    Deck deck(allCommands());
    // Start from 01:00:00:00 so that reverse has room.
    exchange(deck, cueTo({1, 0, 0, 0}), kStart);
    const uint64_t t0 = kStart + 3600 * kSecond;
    ASSERT_EQ(deck.timecode(t0), (Timecode{1, 0, 0, 0}));

    ASSERT_EQ(exchange(deck, c.command, t0), kAck);
    const int64_t moved = framesOf(deck.timecode(t0 + c.spanUs), 25) - framesOf({1, 0, 0, 0}, 25);
    EXPECT_EQ(moved, c.frames);
}

INSTANTIATE_TEST_SUITE_P(
    Deck, Speed,
    testing::Values(
        SpeedCase{"jog_forward_1x_2s", sealed({0x21, 0x11, 0x40}), 2 * kSecond, 50},
        SpeedCase{"jog_reverse_1x_2s", sealed({0x21, 0x21, 0x40}), 2 * kSecond, -50},
        SpeedCase{"var_forward_tenth_10s", sealed({0x21, 0x12, 0x20}), 10 * kSecond, 25},
        SpeedCase{"var_reverse_tenth_10s", sealed({0x21, 0x22, 0x20}), 10 * kSecond, -25},
        SpeedCase{"shuttle_forward_10x_1s", sealed({0x21, 0x13, 0x60}), kSecond, 250},
        SpeedCase{"shuttle_reverse_10x_1s", sealed({0x21, 0x23, 0x60}), kSecond, -250},
        // 2.9427x for 10 s: 29.427 s, 735.7 frames.
        SpeedCase{"shuttle_forward_0x4F_10s", sealed({0x21, 0x13, 0x4F}), 10 * kSecond, 735},
        // 1x + 128/256 of (1.0746x - 1x) = 1.0373x for 100 s: 2593.3 frames.
        SpeedCase{"jog_forward_fine_100s", sealed({0x22, 0x11, 0x40, 0x80}), 100 * kSecond, 2593},
        SpeedCase{"shuttle_still_10s", sealed({0x21, 0x13, 0x00}), 10 * kSecond, 0}),
    [](const testing::TestParamInfo<SpeedCase>& info) { return info.param.name; });

// At LOCAL every transport command is acknowledged and none moves the tape;
// status byte 0 bit 0 says LOCAL. With or without the whole command set.
TEST(DeckMotion, LocalAcknowledgesButDoesNotObey) {
    const Bytes commands[] = {
        {0x20, 0x01, 0x21},       {0x20, 0x02, 0x22},       {0x20, 0x0F, 0x2F},
        {0x20, 0x10, 0x30},       {0x20, 0x20, 0x40},       {0x20, 0x05, 0x25},
        {0x20, 0x30, 0x50},       {0x21, 0x13, 0x60, 0x94}, {0x21, 0x21, 0x40, 0x82},
        {0x21, 0x12, 0x20, 0x53}, cueTo({0, 1, 0, 0}),
    };
    for (bool all : {false, true}) {
        for (const Bytes& command : commands) {
            // The basic deck knows only play, record, eject and the winds.
            if (!all && (command[0] != 0x20 || command[1] == 0x05 || command[1] == 0x30)) continue;
            SCOPED_TRACE(testing::PrintToString(command));
            DeckOptions options = allCommands();
            options.allCommands = all;
            options.local = true;
            Deck deck(options);
            EXPECT_EQ(exchange(deck, command, kStart), kAck);
            const uint64_t later = kStart + 10 * kSecond;
            EXPECT_EQ(deck.transport(later), Transport::Stopped);
            EXPECT_EQ(deck.timecode(later), (Timecode{0, 0, 0, 0}));
            EXPECT_EQ(exchange(deck, {0x61, 0x20, 0x02, 0x83}, later),
                      sealed({0x72, 0x20, 0x01, 0x20}));
        }
    }
}

TEST(DeckMotion, InAndOutPointsRoundTrip) {
    Deck deck(allCommands());
    // Entered from the running tape: play 12.48 s (00:00:12:12), in entry;
    // 10 s more (00:00:22:12), out entry.
    exchange(deck, {0x20, 0x01, 0x21}, kStart);
    EXPECT_EQ(exchange(deck, {0x40, 0x10, 0x50}, kStart + 12'480'000), kAck);
    EXPECT_EQ(exchange(deck, {0x40, 0x11, 0x51}, kStart + 22'480'000), kAck);
    EXPECT_EQ(exchange(deck, {0x60, 0x10, 0x70}, kStart + 30 * kSecond),
              sealed({0x74, 0x10, 0x12, 0x12, 0x00, 0x00}));
    EXPECT_EQ(exchange(deck, {0x60, 0x11, 0x71}, kStart + 30 * kSecond),
              sealed({0x74, 0x11, 0x12, 0x22, 0x00, 0x00}));
    EXPECT_EQ(deck.statusByte(3, kStart + 30 * kSecond), 0x03);

    // Preset over them, with every field in use.
    const struct {
        Bytes preset;
        Bytes sense;
        Timecode tc;
        uint8_t cmd2;
    } points[] = {
        {sealed({0x44, 0x14, 0x24, 0x59, 0x59, 0x23}), {0x60, 0x10, 0x70}, {23, 59, 59, 24}, 0x10},
        {sealed({0x44, 0x15, 0x01, 0x02, 0x03, 0x04}), {0x60, 0x11, 0x71}, {4, 3, 2, 1}, 0x11},
    };
    for (const auto& p : points) {
        EXPECT_EQ(exchange(deck, p.preset, kStart + 31 * kSecond), kAck);
        EXPECT_EQ(deck.inPoint().has_value(), true);
        const auto& point = p.cmd2 == 0x10 ? deck.inPoint() : deck.outPoint();
        ASSERT_TRUE(point.has_value());
        EXPECT_EQ(*point, p.tc);
        EXPECT_EQ(exchange(deck, p.sense, kStart + 31 * kSecond),
                  sealed({0x74, p.cmd2, bcd(p.tc.frames), bcd(p.tc.seconds), bcd(p.tc.minutes),
                          bcd(p.tc.hours)}));
    }

    // Reset clears the point and its status bit.
    exchange(deck, {0x40, 0x20, 0x60}, kStart + 32 * kSecond);
    EXPECT_FALSE(deck.inPoint().has_value());
    EXPECT_EQ(deck.statusByte(3, kStart + 32 * kSecond), 0x02);
    exchange(deck, {0x40, 0x21, 0x61}, kStart + 32 * kSecond);
    EXPECT_FALSE(deck.outPoint().has_value());
    EXPECT_EQ(deck.statusByte(3, kStart + 32 * kSecond), 0x00);
}

TEST(DeckMotion, TimerOneCountsFromItsReset) {
    Deck deck(allCommands());
    exchange(deck, {0x20, 0x01, 0x21}, kStart);
    exchange(deck, {0x40, 0x08, 0x48}, kStart + 10 * kSecond); // reset at 00:00:10:00
    EXPECT_EQ(exchange(deck, {0x61, 0x0C, 0x04, 0x71}, kStart + 15 * kSecond),
              sealed({0x74, 0x00, 0x00, 0x05, 0x00, 0x00}));
    // Timer-2 and LTC are not moved by it.
    EXPECT_EQ(exchange(deck, {0x61, 0x0C, 0x08, 0x75}, kStart + 15 * kSecond),
              sealed({0x74, 0x01, 0x00, 0x15, 0x00, 0x00}));
    EXPECT_EQ(exchange(deck, kLtcSense, kStart + 15 * kSecond), ltcReply({0, 0, 15, 0}));
}

TEST(DeckMotion, UserBitsComeFromTheOptions) {
    DeckOptions options = allCommands();
    options.userBits = {0x12, 0x34, 0x56, 0x78};
    Deck deck(options);
    EXPECT_EQ(exchange(deck, {0x61, 0x0C, 0x10, 0x7D}, kStart),
              sealed({0x74, 0x05, 0x12, 0x34, 0x56, 0x78}));
}

} // namespace
