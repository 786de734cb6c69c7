// SPDX-License-Identifier: MIT
// Fault modes of the deck, on a fake time line: every reply byte is due at a
// known microsecond, so timing is checked exactly and nothing waits.
#include "emulator/deck.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using deckhand::emulator::Deck;
using deckhand::emulator::DeckOptions;
using deckhand::emulator::Transport;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t kT = 2'000'000;

const Bytes kDeviceTypeRequest = {0x00, 0x11, 0x11};
const Bytes kDeviceType = {0x12, 0x11, 0x20, 0x01, 0x44};
const Bytes kPlay = {0x20, 0x01, 0x21};
const Bytes kAck = {0x10, 0x01, 0x11};

struct Out {
    uint64_t at;
    Bytes bytes;
    bool operator==(const Out&) const = default;
};

void PrintTo(const Out& out, std::ostream* os) {
    *os << "@" << out.at << " [";
    for (uint8_t b : out.bytes)
        *os << " " << std::hex << int(b) << std::dec;
    *os << " ]";
}

// Everything the deck puts on the line from now on, grouped by due time.
std::vector<Out> drain(Deck& deck) {
    std::vector<Out> line;
    while (auto next = deck.nextEventUs()) {
        deck.advance(*next);
        Bytes due = deck.takeDue(*next);
        if (!due.empty()) line.push_back({*next, due});
    }
    return line;
}

std::vector<Out> answer(const DeckOptions& options, const Bytes& command) {
    Deck deck(options);
    deck.receive(command, kT);
    return drain(deck);
}

TEST(DeckFaults, HealthyDeckAnswersAtOnce) {
    EXPECT_EQ(answer({}, kDeviceTypeRequest), (std::vector<Out>{{kT, kDeviceType}}));
}

TEST(DeckFaults, SilentAnswersNothingButStillHears) {
    DeckOptions options;
    options.silent = true;
    Deck deck(options);
    deck.receive(kDeviceTypeRequest, kT);
    EXPECT_TRUE(drain(deck).empty());
    EXPECT_EQ(deck.takeTrace().size(), 1u);
}

TEST(DeckFaults, LatencyDelaysTheWholeReply) {
    DeckOptions options;
    options.latencyUs = 5'000;
    Deck deck(options);
    deck.receive(kDeviceTypeRequest, kT);
    EXPECT_TRUE(deck.takeDue(kT + 4'999).empty());
    EXPECT_EQ(deck.takeDue(kT + 5'000), kDeviceType);
}

TEST(DeckFaults, TruncateSendsOnlyTheFirstBytes) {
    const struct {
        size_t keep;
        Bytes sent;
    } cases[] = {
        {2, {0x12, 0x11}},
        {4, {0x12, 0x11, 0x20, 0x01}},
        {5, kDeviceType},
        {9, kDeviceType},
    };
    for (const auto& c : cases) {
        DeckOptions options;
        options.truncate = c.keep;
        EXPECT_EQ(answer(options, kDeviceTypeRequest), (std::vector<Out>{{kT, c.sent}}))
            << "keep " << c.keep;
    }
    DeckOptions none;
    none.truncate = 0;
    EXPECT_TRUE(answer(none, kDeviceTypeRequest).empty());
}

TEST(DeckFaults, BadChecksumInvertsTheLastByte) {
    DeckOptions options;
    options.badChecksum = true;
    EXPECT_EQ(answer(options, kDeviceTypeRequest),
              (std::vector<Out>{{kT, {0x12, 0x11, 0x20, 0x01, 0xBB}}}));
    EXPECT_EQ(answer(options, kPlay), (std::vector<Out>{{kT, {0x10, 0x01, 0xEE}}}));
}

TEST(DeckFaults, GarbageComesBeforeTheReply) {
    DeckOptions options;
    options.garbage = true;
    EXPECT_EQ(answer(options, kPlay),
              (std::vector<Out>{{kT, {0xF0, 0x0F, 0xA5, 0x10, 0x01, 0x11}}}));
}

TEST(DeckFaults, SlowBytesGoOneAtATime) {
    DeckOptions options;
    options.slowBytesUs = 1'000;
    options.latencyUs = 500;
    EXPECT_EQ(answer(options, kDeviceTypeRequest), (std::vector<Out>{
                                                       {kT + 500, {0x12}},
                                                       {kT + 1'500, {0x11}},
                                                       {kT + 2'500, {0x20}},
                                                       {kT + 3'500, {0x01}},
                                                       {kT + 4'500, {0x44}},
                                                   }));
}

TEST(DeckFaults, LateReplyRepeatsTheReplyAfterIt) {
    DeckOptions options;
    options.lateReplyUs = 30'000;
    EXPECT_EQ(answer(options, kPlay), (std::vector<Out>{{kT, kAck}, {kT + 30'000, kAck}}));

    options.slowBytesUs = 100;
    EXPECT_EQ(answer(options, kPlay), (std::vector<Out>{
                                          {kT, {0x10}},
                                          {kT + 100, {0x01}},
                                          {kT + 200, {0x11}},
                                          {kT + 30'200, kAck},
                                      }));
}

TEST(DeckFaults, NakAllRefusesEverythingAndObeysNothing) {
    DeckOptions options;
    options.nakAll = true;
    Deck deck(options);
    const struct {
        Bytes command;
        Bytes reply;
    } cases[] = {
        {kDeviceTypeRequest, {0x11, 0x12, 0x01, 0x24}},
        {kPlay, {0x11, 0x12, 0x01, 0x24}},
        {{0x61, 0x20, 0x09, 0x8A}, {0x11, 0x12, 0x01, 0x24}},
        {{0x20, 0x01, 0x20}, {0x11, 0x12, 0x04, 0x27}},
    };
    for (const auto& c : cases) {
        deck.receive(c.command, kT);
        EXPECT_EQ(deck.takeDue(kT), c.reply);
    }
    EXPECT_EQ(deck.transport(), Transport::Stopped);
}

TEST(DeckFaults, DelayedRepliesKeepCommandOrder) {
    // A second command arrives while the first reply is still going out: its
    // reply waits for the first to finish and never overtakes it.
    DeckOptions options;
    options.latencyUs = 2'000;
    options.slowBytesUs = 1'000;
    Deck deck(options);
    deck.receive(kPlay, kT);
    deck.receive(kDeviceTypeRequest, kT + 500);
    EXPECT_EQ(drain(deck), (std::vector<Out>{
                               {kT + 2'000, {0x10}},
                               {kT + 3'000, {0x01}},
                               {kT + 4'000, {0x11}},
                               {kT + 5'000, {0x12}},
                               {kT + 6'000, {0x11}},
                               {kT + 7'000, {0x20}},
                               {kT + 8'000, {0x01}},
                               {kT + 9'000, {0x44}},
                           }));
    EXPECT_EQ(deck.transport(), Transport::Playing);
}

TEST(DeckFaults, OptionsTakeEffectFromTheNextCommand) {
    Deck deck;
    deck.receive(kPlay, kT);
    DeckOptions options;
    options.latencyUs = 1'000;
    deck.setOptions(options);
    deck.receive(kDeviceTypeRequest, kT + 10);
    EXPECT_EQ(drain(deck), (std::vector<Out>{{kT, kAck}, {kT + 1'010, kDeviceType}}));
}

} // namespace
