// SPDX-License-Identifier: MIT
// The whole command set (--all-commands): each command's reply and what it
// leaves the deck in (transport, status bytes 0-3, time code). Replies are
// written out from the protocol tables; sealed() only appends the checksum.
#include "emulator/deck.h"
#include "emulator/deck_bytes.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

using deckhand::emulator::Deck;
using deckhand::emulator::DeckOptions;
using deckhand::emulator::kServoLockUs;
using deckhand::emulator::Timecode;
using deckhand::emulator::Transport;
using deckhand::test::allCommands;
using deckhand::test::Bytes;
using deckhand::test::kAck;
using deckhand::test::sealed;

constexpr uint64_t kStart = 1'000'000;
const Bytes kUndefined = {0x11, 0x12, 0x01, 0x24};

DeckOptions basicCommands() {
    DeckOptions options;
    options.allCommands = false;
    return options;
}

Bytes exchange(Deck& deck, const Bytes& command, uint64_t now = kStart) {
    return deckhand::test::exchangeAt(deck, command, now);
}

std::array<uint8_t, 4> status(const Deck& deck, uint64_t now) {
    return {deck.statusByte(0, now), deck.statusByte(1, now), deck.statusByte(2, now),
            deck.statusByte(3, now)};
}

struct Case {
    const char* name;
    std::vector<Bytes> before; // sent first at kStart, replies ignored
    Bytes command;
    Bytes reply;
    Transport transport;
    std::array<uint8_t, 4> status; // bytes 0-3 after the command
    Timecode timecode{};
};

class CommandTable : public testing::TestWithParam<Case> {};

TEST_P(CommandTable, RepliesAndLeavesTheDeckSo) {
    const Case& c = GetParam();
    Deck deck(allCommands());
    for (const Bytes& b : c.before)
        exchange(deck, b);
    EXPECT_EQ(exchange(deck, c.command), c.reply);
    EXPECT_EQ(deck.transport(kStart), c.transport);
    EXPECT_EQ(status(deck, kStart), c.status);
    EXPECT_EQ(deck.timecode(kStart), c.timecode);
}

const Bytes kInPreset = {0x44, 0x14, 0x12, 0x34, 0x56, 0x01, 0xF5};       // 01:56:34:12
const Bytes kOutPreset = {0x44, 0x15, 0x00, 0x00, 0x02, 0x00, 0x5B};      // 00:02:00:00
const Bytes kUserBitsPreset = {0x44, 0x05, 0xDE, 0xAD, 0xBE, 0xEF, 0x81}; // DE AD BE EF
const Bytes kCueOneMinute = {0x24, 0x31, 0x00, 0x00, 0x01, 0x00, 0x56};   // 00:01:00:00

INSTANTIATE_TEST_SUITE_P(
    Deck, CommandTable,
    testing::Values(
        // System
        Case{"local disable", {}, {0x00, 0x0C, 0x0C}, kAck, Transport::Stopped, {0, 0x20, 0, 0}},
        Case{"local enable", {}, {0x00, 0x1D, 0x1D}, kAck, Transport::Stopped, {0, 0x20, 0, 0}},
        Case{"device type",
             {},
             {0x00, 0x11, 0x11},
             {0x12, 0x11, 0x20, 0x01, 0x44},
             Transport::Stopped,
             {0, 0x20, 0, 0}},
        // Transport
        Case{"stop", {}, {0x20, 0x00, 0x20}, kAck, Transport::Stopped, {0, 0x20, 0, 0}},
        Case{"play", {}, {0x20, 0x01, 0x21}, kAck, Transport::Playing, {0, 0x01, 0, 0}},
        Case{"record", {}, {0x20, 0x02, 0x22}, kAck, Transport::Recording, {0, 0x03, 0, 0}},
        Case{"standby on: still",
             {},
             {0x20, 0x05, 0x25},
             kAck,
             Transport::Stopped,
             {0, 0xA0, 0x02, 0}},
        Case{"standby off",
             {{0x20, 0x05, 0x25}},
             {0x20, 0x04, 0x24},
             kAck,
             Transport::Stopped,
             {0, 0x20, 0, 0}},
        Case{"standby off ignored in play",
             {{0x20, 0x05, 0x25}, {0x20, 0x01, 0x21}},
             {0x20, 0x04, 0x24},
             kAck,
             Transport::Playing,
             {0, 0x01, 0, 0}},
        Case{"stop keeps standby on",
             {{0x20, 0x05, 0x25}, {0x20, 0x01, 0x21}},
             {0x20, 0x00, 0x20},
             kAck,
             Transport::Stopped,
             {0, 0xA0, 0x02, 0}},
        Case{"eject", {}, {0x20, 0x0F, 0x2F}, kAck, Transport::Ejected, {0x20, 0x30, 0, 0}},
        Case{"fast forward", {}, {0x20, 0x10, 0x30}, kAck, Transport::FastForward, {0, 0x04, 0, 0}},
        Case{"rewind sets the direction bit",
             {},
             {0x20, 0x20, 0x40},
             kAck,
             Transport::Rewinding,
             {0, 0x08, 0x04, 0}},
        Case{
            "jog forward", {}, {0x21, 0x11, 0x40, 0x72}, kAck, Transport::Jogging, {0, 0, 0x10, 0}},
        Case{
            "jog reverse", {}, {0x21, 0x21, 0x40, 0x82}, kAck, Transport::Jogging, {0, 0, 0x14, 0}},
        Case{
            "var forward", {}, {0x21, 0x12, 0x20, 0x53}, kAck, Transport::Varying, {0, 0, 0x08, 0}},
        Case{
            "var reverse", {}, {0x21, 0x22, 0x20, 0x63}, kAck, Transport::Varying, {0, 0, 0x0C, 0}},
        Case{"shuttle forward",
             {},
             {0x21, 0x13, 0x60, 0x94},
             kAck,
             Transport::Shuttling,
             {0, 0, 0x20, 0}},
        Case{"shuttle reverse",
             {},
             {0x21, 0x23, 0x60, 0xA4},
             kAck,
             Transport::Shuttling,
             {0, 0, 0x24, 0}},
        Case{"shuttle at speed 0 is still",
             {},
             {0x21, 0x13, 0x00, 0x34},
             kAck,
             Transport::Shuttling,
             {0, 0, 0x22, 0}},
        Case{"shuttle with fine speed",
             {},
             {0x22, 0x13, 0x40, 0x80, 0xF5},
             kAck,
             Transport::Shuttling,
             {0, 0, 0x20, 0}},
        Case{"play after reverse clears the direction bit",
             {{0x21, 0x23, 0x60, 0xA4}},
             {0x20, 0x01, 0x21},
             kAck,
             Transport::Playing,
             {0, 0x01, 0, 0}},
        Case{"cue up with data: winding forward",
             {},
             kCueOneMinute,
             kAck,
             Transport::Cueing,
             {0, 0x04, 0, 0}},
        Case{"cue to where the tape is: cued at once",
             {},
             {0x24, 0x31, 0, 0, 0, 0, 0x55},
             kAck,
             Transport::Stopped,
             {0, 0xA0, 0x03, 0}},
        Case{"preroll from in point 00:00:00:00 winds forward to 23:59:55:00",
             {{0x44, 0x14, 0, 0, 0, 0, 0x58}},
             {0x20, 0x30, 0x50},
             kAck,
             Transport::Cueing,
             {0, 0x04, 0x00, 0x01}},
        // Presets
        Case{"in entry", {}, {0x40, 0x10, 0x50}, kAck, Transport::Stopped, {0, 0x20, 0, 0x01}},
        Case{"out entry", {}, {0x40, 0x11, 0x51}, kAck, Transport::Stopped, {0, 0x20, 0, 0x02}},
        Case{"in preset", {}, kInPreset, kAck, Transport::Stopped, {0, 0x20, 0, 0x01}},
        Case{"out preset", {}, kOutPreset, kAck, Transport::Stopped, {0, 0x20, 0, 0x02}},
        Case{"in reset",
             {kInPreset, kOutPreset},
             {0x40, 0x20, 0x60},
             kAck,
             Transport::Stopped,
             {0, 0x20, 0, 0x02}},
        Case{"out reset",
             {kInPreset, kOutPreset},
             {0x40, 0x21, 0x61},
             kAck,
             Transport::Stopped,
             {0, 0x20, 0, 0x01}},
        Case{"auto mode on", {}, {0x40, 0x41, 0x81}, kAck, Transport::Stopped, {0, 0x20, 0, 0x80}},
        Case{"auto mode off",
             {{0x40, 0x41, 0x81}},
             {0x40, 0x40, 0x80},
             kAck,
             Transport::Stopped,
             {0, 0x20, 0, 0}},
        Case{"timer mode select",
             {},
             {0x41, 0x36, 0x01, 0x78},
             kAck,
             Transport::Stopped,
             {0, 0x20, 0, 0}},
        Case{"user bits preset", {}, kUserBitsPreset, kAck, Transport::Stopped, {0, 0x20, 0, 0}},
        Case{"preroll time preset",
             {},
             {0x44, 0x31, 0x00, 0x10, 0x00, 0x00, 0x85},
             kAck,
             Transport::Stopped,
             {0, 0x20, 0, 0}},
        Case{"timer-1 reset", {}, {0x40, 0x08, 0x48}, kAck, Transport::Stopped, {0, 0x20, 0, 0}},
        // Senses
        Case{"LTC",
             {},
             {0x61, 0x0C, 0x01, 0x6E},
             sealed({0x74, 0x04, 0, 0, 0, 0}),
             Transport::Stopped,
             {0, 0x20, 0, 0}},
        Case{"VITC",
             {},
             {0x61, 0x0C, 0x02, 0x6F},
             sealed({0x74, 0x06, 0, 0, 0, 0}),
             Transport::Stopped,
             {0, 0x20, 0, 0}},
        Case{"LTC or VITC answers from LTC",
             {},
             {0x61, 0x0C, 0x03, 0x70},
             sealed({0x74, 0x04, 0, 0, 0, 0}),
             Transport::Stopped,
             {0, 0x20, 0, 0}},
        Case{"timer-1",
             {},
             {0x61, 0x0C, 0x04, 0x71},
             sealed({0x74, 0x00, 0, 0, 0, 0}),
             Transport::Stopped,
             {0, 0x20, 0, 0}},
        Case{"timer-1 after its preset",
             {{0x44, 0x00, 0x05, 0x04, 0x03, 0x02, 0x52}},
             {0x61, 0x0C, 0x04, 0x71},
             sealed({0x74, 0x00, 0x05, 0x04, 0x03, 0x02}),
             Transport::Stopped,
             {0, 0x20, 0, 0}},
        Case{"timer-2",
             {},
             {0x61, 0x0C, 0x08, 0x75},
             sealed({0x74, 0x01, 0, 0, 0, 0}),
             Transport::Stopped,
             {0, 0x20, 0, 0}},
        Case{"LTC user bits",
             {kUserBitsPreset},
             {0x61, 0x0C, 0x10, 0x7D},
             sealed({0x74, 0x05, 0xDE, 0xAD, 0xBE, 0xEF}),
             Transport::Stopped,
             {0, 0x20, 0, 0}},
        Case{"VITC user bits",
             {kUserBitsPreset},
             {0x61, 0x0C, 0x20, 0x8D},
             sealed({0x74, 0x07, 0xDE, 0xAD, 0xBE, 0xEF}),
             Transport::Stopped,
             {0, 0x20, 0, 0}},
        Case{"LTC time and user bits",
             {kUserBitsPreset},
             {0x61, 0x0C, 0x11, 0x7E},
             sealed({0x78, 0x04, 0, 0, 0, 0, 0xDE, 0xAD, 0xBE, 0xEF}),
             Transport::Stopped,
             {0, 0x20, 0, 0}},
        Case{"VITC time and user bits",
             {kUserBitsPreset},
             {0x61, 0x0C, 0x22, 0x8F},
             sealed({0x78, 0x06, 0, 0, 0, 0, 0xDE, 0xAD, 0xBE, 0xEF}),
             Transport::Stopped,
             {0, 0x20, 0, 0}},
        Case{"in data sense",
             {kInPreset},
             {0x60, 0x10, 0x70},
             sealed({0x74, 0x10, 0x12, 0x34, 0x56, 0x01}),
             Transport::Stopped,
             {0, 0x20, 0, 1}},
        Case{"out data sense",
             {kOutPreset},
             {0x60, 0x11, 0x71},
             sealed({0x74, 0x11, 0x00, 0x00, 0x02, 0x00}),
             Transport::Stopped,
             {0, 0x20, 0, 2}},
        Case{"in data sense with no in point",
             {},
             {0x60, 0x10, 0x70},
             sealed({0x74, 0x10, 0, 0, 0, 0}),
             Transport::Stopped,
             {0, 0x20, 0, 0}},
        Case{"speed sense stopped",
             {},
             {0x60, 0x2E, 0x8E},
             sealed({0x71, 0x2E, 0x00}),
             Transport::Stopped,
             {0, 0x20, 0, 0}},
        Case{"speed sense in play",
             {{0x20, 0x01, 0x21}},
             {0x60, 0x2E, 0x8E},
             sealed({0x71, 0x2E, 0x40}),
             Transport::Playing,
             {0, 0x01, 0, 0}},
        Case{"speed sense in shuttle",
             {{0x21, 0x13, 0x4F, 0x83}},
             {0x60, 0x2E, 0x8E},
             sealed({0x71, 0x2E, 0x4F}),
             Transport::Shuttling,
             {0, 0, 0x20, 0}},
        Case{"preroll time sense, default 5 s",
             {},
             {0x60, 0x31, 0x91},
             sealed({0x74, 0x31, 0x00, 0x05, 0x00, 0x00}),
             Transport::Stopped,
             {0, 0x20, 0, 0}},
        Case{"preroll time sense after its preset",
             {{0x44, 0x31, 0x00, 0x10, 0x00, 0x00, 0x85}},
             {0x60, 0x31, 0x91},
             sealed({0x74, 0x31, 0x00, 0x10, 0x00, 0x00}),
             Transport::Stopped,
             {0, 0x20, 0, 0}},
        Case{"status from byte 3, 15 bytes (past the block reads 0)",
             {kInPreset},
             {0x61, 0x20, 0x3F, 0xC0},
             sealed({0x7F, 0x20, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
             Transport::Stopped,
             {0, 0x20, 0, 0x01}},
        // Still undefined, or malformed
        Case{"undefined transport code",
             {},
             {0x20, 0x31, 0x51},
             kUndefined,
             Transport::Stopped,
             {0, 0x20, 0, 0}},
        Case{"undefined time sense kind",
             {},
             {0x61, 0x0C, 0x05, 0x72},
             kUndefined,
             Transport::Stopped,
             {0, 0x20, 0, 0}},
        Case{"cue up with a digit past 9",
             {},
             {0x24, 0x31, 0x0A, 0, 0, 0, 0x5F},
             kUndefined,
             Transport::Stopped,
             {0, 0x20, 0, 0}},
        Case{"cue up to frame 25 at 25 fps",
             {},
             {0x24, 0x31, 0x25, 0, 0, 0, 0x7A},
             kUndefined,
             Transport::Stopped,
             {0, 0x20, 0, 0}},
        Case{"cue up with its data cut short",
             {},
             {0x23, 0x31, 0, 0, 0, 0x54},
             kUndefined,
             Transport::Stopped,
             {0, 0x20, 0, 0}},
        Case{"jog with no speed",
             {},
             {0x20, 0x11, 0x31},
             kUndefined,
             Transport::Stopped,
             {0, 0x20, 0, 0}},
        Case{"in preset with a bad minute",
             {},
             {0x44, 0x14, 0, 0, 0x60, 0, 0xB8},
             kUndefined,
             Transport::Stopped,
             {0, 0x20, 0, 0}},
        Case{"return group byte sent to the deck",
             {},
             {0x10, 0x01, 0x11},
             kUndefined,
             Transport::Stopped,
             {0, 0x20, 0, 0}}),
    [](const testing::TestParamInfo<Case>& info) {
        std::string name;
        for (const char* p = info.param.name; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

TEST(DeckCommands, LocalDisableAndEnableAreRemembered) {
    Deck deck(allCommands());
    EXPECT_FALSE(deck.localDisabled());
    exchange(deck, {0x00, 0x0C, 0x0C});
    EXPECT_TRUE(deck.localDisabled());
    exchange(deck, {0x00, 0x1D, 0x1D});
    EXPECT_FALSE(deck.localDisabled());
}

TEST(DeckCommands, FullEeIsStatusByte4Bit6) {
    Deck deck(allCommands());
    EXPECT_EQ(exchange(deck, {0x20, 0x61, 0x81}), kAck);
    EXPECT_EQ(deck.statusByte(4, kStart), 0x40);
    EXPECT_EQ(exchange(deck, {0x20, 0x60, 0x80}), kAck);
    EXPECT_EQ(deck.statusByte(4, kStart), 0x00);
}

TEST(DeckCommands, ServoLocksAfterPlayOrRecordStarts) {
    for (const Bytes& start : {Bytes{0x20, 0x01, 0x21}, Bytes{0x20, 0x02, 0x22}}) {
        Deck deck(allCommands());
        exchange(deck, start);
        EXPECT_EQ(deck.statusByte(2, kStart + kServoLockUs - 1) & 0x80, 0);
        EXPECT_EQ(deck.statusByte(2, kStart + kServoLockUs) & 0x80, 0x80);
        // Record after play keeps the lock; stop loses it.
        exchange(deck, {0x20, 0x02, 0x22}, kStart + kServoLockUs);
        EXPECT_EQ(deck.statusByte(2, kStart + kServoLockUs) & 0x80, 0x80);
        exchange(deck, {0x20, 0x00, 0x20}, kStart + kServoLockUs + 1);
        EXPECT_EQ(deck.statusByte(2, kStart + 10 * kServoLockUs), 0);
    }
}

TEST(DeckCommands, StatusSenseReportsServoLockInPlay) {
    Deck deck(allCommands());
    exchange(deck, {0x20, 0x01, 0x21});
    EXPECT_EQ(exchange(deck, {0x61, 0x20, 0x09, 0x8A}, kStart + kServoLockUs),
              sealed({0x79, 0x20, 0x00, 0x01, 0x80, 0, 0, 0, 0, 0, 0}));
}

// Without --all-commands the deck is the one Deckhand has always had: the new
// commands are undefined and play never reports servo lock.
TEST(DeckCommands, WithoutAllCommandsTheRestStaysUndefined) {
    const Bytes commands[] = {
        {0x00, 0x0C, 0x0C},
        {0x00, 0x1D, 0x1D},
        {0x20, 0x05, 0x25},
        {0x20, 0x04, 0x24},
        {0x20, 0x30, 0x50},
        {0x21, 0x11, 0x40, 0x72},
        {0x21, 0x13, 0x60, 0x94},
        {0x21, 0x22, 0x20, 0x63},
        kCueOneMinute,
        {0x40, 0x10, 0x50},
        kInPreset,
        {0x60, 0x10, 0x70},
        {0x61, 0x0C, 0x03, 0x70},
        {0x61, 0x0C, 0x10, 0x7D},
        {0x60, 0x2E, 0x8E},
    };
    for (const Bytes& command : commands) {
        SCOPED_TRACE(testing::PrintToString(command));
        Deck deck(basicCommands());
        EXPECT_EQ(exchange(deck, command), kUndefined);
        EXPECT_EQ(deck.transport(kStart), Transport::Stopped);
        EXPECT_EQ(status(deck, kStart), (std::array<uint8_t, 4>{0, 0x20, 0, 0}));
    }
    Deck deck(basicCommands());
    exchange(deck, {0x20, 0x01, 0x21});
    EXPECT_EQ(deck.statusByte(2, kStart + 100 * kServoLockUs), 0);
}

} // namespace
