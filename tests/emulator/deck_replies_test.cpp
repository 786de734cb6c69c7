// SPDX-License-Identifier: MIT
// What the deck answers, byte for byte. Every expected message is written out
// by hand from the protocol, checksums included.
#include "emulator/deck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using deckhand::emulator::Deck;
using deckhand::emulator::DeckOptions;
using deckhand::emulator::Transport;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t kStart = 1'000'000;

// Sends one command at `now` and takes what is due at once.
Bytes exchange(Deck& deck, const Bytes& command, uint64_t now = kStart) {
    deck.receive(command, now);
    return deck.takeDue(now);
}

struct Case {
    const char* name;
    std::vector<Bytes> before; // commands sent first, replies ignored
    Bytes command;
    Bytes reply;
};

void runTable(const std::vector<Case>& cases, const DeckOptions& options = {}) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Deck deck(options);
        for (const Bytes& b : c.before)
            exchange(deck, b);
        EXPECT_EQ(exchange(deck, c.command), c.reply);
    }
}

TEST(DeckReplies, AnswersEachCommandOfTheProtocol) {
    const Bytes ack = {0x10, 0x01, 0x11};
    runTable({
        {"device type", {}, {0x00, 0x11, 0x11}, {0x12, 0x11, 0x20, 0x01, 0x44}},
        {"stop", {}, {0x20, 0x00, 0x20}, ack},
        {"play", {}, {0x20, 0x01, 0x21}, ack},
        {"record", {}, {0x20, 0x02, 0x22}, ack},
        {"eject", {}, {0x20, 0x0F, 0x2F}, ack},
        {"fast forward", {}, {0x20, 0x10, 0x30}, ack},
        {"rewind", {}, {0x20, 0x20, 0x40}, ack},
        {"LTC at start", {}, {0x61, 0x0C, 0x01, 0x6E}, {0x74, 0x04, 0x00, 0x00, 0x00, 0x00, 0x78}},
        {"VITC at start", {}, {0x61, 0x0C, 0x02, 0x6F}, {0x74, 0x06, 0x00, 0x00, 0x00, 0x00, 0x7A}},
        {"status 0..8 stopped",
         {},
         {0x61, 0x20, 0x09, 0x8A},
         {0x79, 0x20, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xB9}},
        {"status 0..8 playing",
         {{0x20, 0x01, 0x21}},
         {0x61, 0x20, 0x09, 0x8A},
         {0x79, 0x20, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x9A}},
        {"status 0..8 ejected",
         {{0x20, 0x0F, 0x2F}},
         {0x61, 0x20, 0x09, 0x8A},
         {0x79, 0x20, 0x20, 0x30, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE9}},
        {"status 2..11",
         {},
         {0x61, 0x20, 0x2A, 0xAB},
         {0x7A, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x9A}},
        {"status 1 fast forward",
         {{0x20, 0x10, 0x30}},
         {0x61, 0x20, 0x11, 0x92},
         {0x71, 0x20, 0x04, 0x95}},
        {"status 1 rewind",
         {{0x20, 0x20, 0x40}},
         {0x61, 0x20, 0x11, 0x92},
         {0x71, 0x20, 0x08, 0x99}},
        {"status 1 record",
         {{0x20, 0x02, 0x22}},
         {0x61, 0x20, 0x11, 0x92},
         {0x71, 0x20, 0x03, 0x94}},
        {"status 1 stop after play",
         {{0x20, 0x01, 0x21}, {0x20, 0x00, 0x20}},
         {0x61, 0x20, 0x11, 0x92},
         {0x71, 0x20, 0x20, 0xB1}},
        {"status count 0", {}, {0x61, 0x20, 0x00, 0x81}, {0x70, 0x20, 0x90}},
        {"unknown transport code", {}, {0x20, 0x3F, 0x5F}, {0x11, 0x12, 0x01, 0x24}},
        {"acknowledge sent to the deck", {}, {0x10, 0x01, 0x11}, {0x11, 0x12, 0x01, 0x24}},
        {"time sense of another kind", {}, {0x61, 0x0C, 0x40, 0xAD}, {0x11, 0x12, 0x01, 0x24}},
        {"wrong checksum", {}, {0x20, 0x01, 0x22}, {0x11, 0x12, 0x04, 0x27}},
        {"wrong checksum on a long command",
         {},
         {0x61, 0x20, 0x09, 0x8B},
         {0x11, 0x12, 0x04, 0x27}},
    });
}

TEST(DeckReplies, DeviceCodeIsAnOption) {
    DeckOptions options;
    options.deviceType = 0x2024;
    runTable({{"BVW-70", {}, {0x00, 0x11, 0x11}, {0x12, 0x11, 0x20, 0x24, 0x67}}}, options);
}

TEST(DeckReplies, TimeDataIsBcd) {
    // 01:23:45:12 at 25 fps is 5025.48 s of play.
    Deck deck;
    exchange(deck, {0x20, 0x01, 0x21}, kStart);
    const uint64_t later = kStart + 5'025'480'000;
    EXPECT_EQ(exchange(deck, {0x61, 0x0C, 0x01, 0x6E}, later),
              (Bytes{0x74, 0x04, 0x12, 0x45, 0x23, 0x01, 0xF3}));
    EXPECT_EQ(exchange(deck, {0x61, 0x0C, 0x02, 0x6F}, later),
              (Bytes{0x74, 0x06, 0x12, 0x45, 0x23, 0x01, 0xF5}));
}

TEST(DeckReplies, WrongChecksumLeavesTheTransportAlone) {
    Deck deck;
    exchange(deck, {0x20, 0x01, 0x22});
    EXPECT_EQ(deck.transport(), Transport::Stopped);
}

TEST(DeckReplies, TransportCommandsChangeTheTransport) {
    const struct {
        Bytes command;
        Transport transport;
    } cases[] = {
        {{0x20, 0x01, 0x21}, Transport::Playing},   {{0x20, 0x02, 0x22}, Transport::Recording},
        {{0x20, 0x0F, 0x2F}, Transport::Ejected},   {{0x20, 0x10, 0x30}, Transport::FastForward},
        {{0x20, 0x20, 0x40}, Transport::Rewinding},
    };
    for (const auto& c : cases) {
        Deck deck;
        exchange(deck, c.command);
        EXPECT_EQ(deck.transport(), c.transport);
        exchange(deck, {0x20, 0x00, 0x20});
        EXPECT_EQ(deck.transport(), Transport::Stopped);
    }
}

TEST(DeckFraming, CommandMayArriveInPiecesWithin10ms) {
    Deck deck;
    deck.receive(Bytes{0x61, 0x0C}, kStart);
    deck.receive(Bytes{0x01}, kStart + 10'000);
    EXPECT_TRUE(deck.takeDue(kStart + 20'000).empty());
    deck.receive(Bytes{0x6E}, kStart + 20'000);
    EXPECT_EQ(deck.takeDue(kStart + 20'000), (Bytes{0x74, 0x04, 0x00, 0x00, 0x00, 0x00, 0x78}));
}

TEST(DeckFraming, StalledPartialCommandIsDroppedUnanswered) {
    Deck deck;
    deck.receive(Bytes{0x61, 0x0C}, kStart);
    ASSERT_TRUE(deck.nextEventUs().has_value());
    EXPECT_EQ(*deck.nextEventUs(), kStart + 10'001);

    // The next command starts afresh; the two stale bytes are not its head.
    const Bytes reply = exchange(deck, {0x00, 0x11, 0x11}, kStart + 10'001);
    EXPECT_EQ(reply, (Bytes{0x12, 0x11, 0x20, 0x01, 0x44}));

    const auto trace = deck.takeTrace();
    ASSERT_EQ(trace.size(), 2u);
    EXPECT_EQ(trace[0].bytes, (Bytes{0x61, 0x0C}));
    EXPECT_EQ(trace[0].microseconds, kStart);
    EXPECT_EQ(trace[1].bytes, (Bytes{0x00, 0x11, 0x11}));
    EXPECT_EQ(trace[1].microseconds, kStart + 10'001);
}

TEST(DeckFraming, DropHappensWithoutFurtherInput) {
    // Deckhand's stored NAK is 3 bytes though its first byte announces 4.
    Deck deck;
    deck.receive(Bytes{0x11, 0x12, 0x23}, kStart);
    deck.advance(kStart + 10'000);
    EXPECT_TRUE(deck.takeTrace().empty());
    deck.advance(kStart + 10'001);
    EXPECT_FALSE(deck.nextEventUs().has_value());
    EXPECT_TRUE(deck.takeDue(kStart + 10'001).empty());
    const auto trace = deck.takeTrace();
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(trace[0].bytes, (Bytes{0x11, 0x12, 0x23}));
}

TEST(DeckFraming, BackToBackCommandsInOneReadAreEachAnswered) {
    Deck deck;
    deck.receive(Bytes{0x20, 0x01, 0x21, 0x61, 0x20, 0x11, 0x92, 0x00, 0x11, 0x11}, kStart);
    EXPECT_EQ(deck.takeDue(kStart),
              (Bytes{0x10, 0x01, 0x11, 0x71, 0x20, 0x01, 0x92, 0x12, 0x11, 0x20, 0x01, 0x44}));
    EXPECT_EQ(deck.takeTrace().size(), 3u);
}

TEST(DeckTrace, LineIsTimeThenHexBytes) {
    EXPECT_EQ(deckhand::emulator::traceLine({123456789, {0x61, 0x0C, 0x01, 0x6E}}),
              "123456789 61 0c 01 6e");
    EXPECT_EQ(deckhand::emulator::traceLine({7, {}}), "7");
}

} // namespace
