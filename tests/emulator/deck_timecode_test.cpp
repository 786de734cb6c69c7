// SPDX-License-Identifier: MIT
// The tape's time code against a fake clock: the caller hands the deck every
// clock reading, so no test here waits.
#include "emulator/deck.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using deckhand::emulator::Deck;
using deckhand::emulator::DeckOptions;
using deckhand::emulator::Timecode;
using Bytes = std::vector<uint8_t>;

const Bytes kStop = {0x20, 0x00, 0x20};
const Bytes kPlay = {0x20, 0x01, 0x21};
const Bytes kRecord = {0x20, 0x02, 0x22};
const Bytes kEject = {0x20, 0x0F, 0x2F};
const Bytes kFastFwd = {0x20, 0x10, 0x30};
const Bytes kRewind = {0x20, 0x20, 0x40};

constexpr uint64_t kStart = 5'000'000;
constexpr uint64_t kSecond = 1'000'000;

struct Step {
    uint64_t at; // microseconds after kStart
    Bytes command;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    uint64_t readAt; // microseconds after kStart
    Timecode expected;
    int fps = 25;
};

TEST(DeckTimecode, RunsStopsWindsAndWraps) {
    const Case cases[] = {
        {"still when stopped", {}, 10 * kSecond, {0, 0, 0, 0}},
        {"play one second", {{0, kPlay}}, kSecond, {0, 0, 1, 0}},
        {"play one frame", {{0, kPlay}}, 40'000, {0, 0, 0, 1}},
        {"just short of one frame", {{0, kPlay}}, 39'999, {0, 0, 0, 0}},
        {"play 1h 2m 3s 4f", {{0, kPlay}}, 3'723'160'000, {1, 2, 3, 4}},
        {"record runs like play", {{0, kRecord}}, 2 * kSecond, {0, 0, 2, 0}},
        {"stop freezes", {{0, kPlay}, {3 * kSecond, kStop}}, 60 * kSecond, {0, 0, 3, 0}},
        {"eject freezes", {{0, kPlay}, {3 * kSecond, kEject}}, 60 * kSecond, {0, 0, 3, 0}},
        {"play resumes after stop",
         {{0, kPlay}, {kSecond, kStop}, {5 * kSecond, kPlay}},
         6 * kSecond,
         {0, 0, 2, 0}},
        {"fast forward at 10x", {{0, kFastFwd}}, 3 * kSecond, {0, 0, 30, 0}},
        {"rewind at 10x", {{0, kFastFwd}, {6 * kSecond, kRewind}}, 8 * kSecond, {0, 0, 40, 0}},
        {"rewind through zero wraps", {{0, kRewind}}, kSecond, {23, 59, 50, 0}},
        {"rewind one frame back", {{0, kRewind}}, 4'000, {23, 59, 59, 24}},
        {"play wraps past 24 hours", {{0, kRewind}, {4'000, kPlay}}, 4'000 + 80'000, {0, 0, 0, 1}},
        {"fast forward a whole day and a second", {{0, kFastFwd}}, 8'640'100'000, {0, 0, 1, 0}},
        {"30 fps last frame of a second", {{0, kPlay}}, 999'999, {0, 0, 0, 29}, 30},
        {"30 fps one second one frame", {{0, kPlay}}, 1'033'334, {0, 0, 1, 1}, 30},
        {"30 fps rewind one frame back", {{0, kRewind}}, 3'333, {23, 59, 59, 29}, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeckOptions options;
        options.fps = c.fps;
        Deck deck(options);
        for (const Step& s : c.steps) {
            deck.receive(s.command, kStart + s.at);
            EXPECT_EQ(deck.takeDue(kStart + s.at), (Bytes{0x10, 0x01, 0x11}));
        }
        EXPECT_EQ(deck.timecode(kStart + c.readAt), c.expected);
    }
}

TEST(DeckTimecode, LtcReplyFollowsTheRunningTape) {
    Deck deck;
    deck.receive(kPlay, kStart);
    const struct {
        uint64_t at;
        Bytes reply;
    } reads[] = {
        {kStart + 40'000, {0x74, 0x04, 0x01, 0x00, 0x00, 0x00, 0x79}},
        {kStart + 10 * kSecond + 80'000, {0x74, 0x04, 0x02, 0x10, 0x00, 0x00, 0x8A}},
        {kStart + 59 * kSecond + 960'000, {0x74, 0x04, 0x24, 0x59, 0x00, 0x00, 0xF5}},
    };
    deck.takeDue(kStart);
    for (const auto& r : reads) {
        deck.receive(Bytes{0x61, 0x0C, 0x01, 0x6E}, r.at);
        EXPECT_EQ(deck.takeDue(r.at), r.reply);
    }
}

TEST(DeckTimecode, OptionsChangeKeepsTheTapeInPlace) {
    Deck deck;
    deck.receive(kPlay, kStart);
    DeckOptions options;
    options.latencyUs = 1000;
    deck.setOptions(options);
    EXPECT_EQ(deck.timecode(kStart + 2 * kSecond), (Timecode{0, 0, 2, 0}));
}

} // namespace

namespace {

// A deck started at a time code shows it, and runs on from it.
TEST(DeckTimecode, StartsWhereItIsTold) {
    for (const int fps : {25, 30}) {
        SCOPED_TRACE(fps);
        DeckOptions options;
        options.fps = fps;
        options.startFrame = ((int64_t{1} * 60 + 2) * 60 + 3) * fps + 4;
        Deck deck(options);
        EXPECT_EQ(deck.timecode(kStart), (Timecode{1, 2, 3, 4}));
        deck.receive(kPlay, kStart);
        deck.takeDue(kStart);
        EXPECT_EQ(deck.timecode(kStart + kSecond), (Timecode{1, 2, 4, 4}));
    }
}

} // namespace
