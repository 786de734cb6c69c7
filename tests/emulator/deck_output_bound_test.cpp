// SPDX-License-Identifier: MIT
// The deck's bound on reply bytes waiting for the line, on a fake time line.
#include "emulator/deck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using deckhand::emulator::Deck;
using deckhand::emulator::DeckOptions;
using deckhand::emulator::kMaxQueuedOutput;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t kT = 2'000'000;
const Bytes kDeviceTypeRequest = {0x00, 0x11, 0x11};
const Bytes kDeviceType = {0x12, 0x11, 0x20, 0x01, 0x44};
const Bytes kPlay = {0x20, 0x01, 0x21};
const Bytes kAck = {0x10, 0x01, 0x11};

// As many device type replies (5 bytes) as fit in the bound: one more
// overflows it.
constexpr size_t kFit = kMaxQueuedOutput / 5;

// True when `line` is nothing but whole device type replies.
bool wholeDeviceTypeReplies(const Bytes& line) {
    if (line.size() % kDeviceType.size() != 0) return false;
    for (size_t i = 0; i < line.size(); i += kDeviceType.size())
        if (!std::equal(kDeviceType.begin(), kDeviceType.end(), line.begin() + i)) return false;
    return true;
}

TEST(DeckOutputBound, DropsTheOldestWholeRepliesPastTheBound) {
    DeckOptions options;
    options.latencyUs = 1'000'000; // nothing falls due while the queue fills
    Deck deck(options);
    for (size_t i = 0; i < kFit; ++i)
        deck.receive(kDeviceTypeRequest, kT + i);
    EXPECT_EQ(deck.queuedBytes(), kFit * kDeviceType.size());
    EXPECT_EQ(deck.droppedReplies(), 0u);

    deck.receive(kDeviceTypeRequest, kT + kFit);
    deck.receive(kPlay, kT + kFit + 1);
    EXPECT_LE(deck.queuedBytes(), kMaxQueuedOutput);
    EXPECT_EQ(deck.droppedReplies(), 2u);
    // The first two replies went: the oldest left is the third command's.
    EXPECT_EQ(deck.nextEventUs(), kT + 2 + options.latencyUs);

    const Bytes line = deck.takeDue(kT + 10'000'000);
    ASSERT_EQ(line.size(), (kFit - 1) * kDeviceType.size() + kAck.size());
    EXPECT_TRUE(wholeDeviceTypeReplies(Bytes(line.begin(), line.end() - kAck.size())));
    EXPECT_EQ(Bytes(line.end() - kAck.size(), line.end()), kAck); // the newest stays
    // The commands were obeyed all the same.
    EXPECT_EQ(deck.transport(), deckhand::emulator::Transport::Playing);
}

TEST(DeckOutputBound, FinishesAReplyAlreadyPartlyTaken) {
    Deck deck;
    for (size_t i = 0; i < kFit; ++i)
        deck.receive(kDeviceTypeRequest, kT);
    // The line took two bytes of the first reply before the queue overflowed.
    EXPECT_EQ(deck.takeDue(kT, 2), (Bytes{0x12, 0x11}));
    deck.receive(kDeviceTypeRequest, kT);
    deck.receive(kDeviceTypeRequest, kT);
    EXPECT_LE(deck.queuedBytes(), kMaxQueuedOutput);
    EXPECT_EQ(deck.droppedReplies(), 2u);
    // Its last three bytes still follow, then whole replies only.
    EXPECT_EQ(deck.takeDue(kT, 3), (Bytes{0x20, 0x01, 0x44}));
    const Bytes rest = deck.takeDue(kT);
    EXPECT_EQ(rest.size(), (kFit - 1) * kDeviceType.size());
    EXPECT_TRUE(wholeDeviceTypeReplies(rest));
}

TEST(DeckOutputBound, HeldBackInputDoesNotStallAPartialCommand) {
    // The line server stops reading while the queue is full; the rest of a
    // command may sit unread meanwhile, so the silence only counts from when
    // reading resumes.
    Deck deck;
    deck.receive(Bytes{0x00, 0x11}, kT);
    deck.resumeInput(kT + 50'000);
    EXPECT_EQ(deck.partialDeadlineUs(), kT + 50'000 + 10'001);
    deck.advance(kT + 50'000 + 10'000);
    deck.receive(Bytes{0x11}, kT + 50'000 + 10'000);
    EXPECT_EQ(deck.takeDue(kT + 60'000), kDeviceType);
    EXPECT_EQ(deck.takeTrace().size(), 1u);

    // Silence after resuming still drops it.
    deck.receive(Bytes{0x00, 0x11}, kT + 100'000);
    deck.resumeInput(kT + 150'000);
    deck.advance(kT + 160'001);
    deck.receive(Bytes{0x11}, kT + 160'001);
    EXPECT_TRUE(deck.takeDue(kT + 160'001).empty());
    const auto trace = deck.takeTrace();
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(trace[0].microseconds, kT + 100'000); // when its last byte came
    EXPECT_EQ(trace[0].bytes, (Bytes{0x00, 0x11}));
}

TEST(DeckOutputBound, TakeDueKeepsWhatIsOverTheLimit) {
    Deck deck;
    deck.receive(kDeviceTypeRequest, kT);
    deck.receive(kPlay, kT);
    EXPECT_EQ(deck.takeDue(kT, 4), (Bytes{0x12, 0x11, 0x20, 0x01}));
    EXPECT_EQ(deck.queuedBytes(), 4u);
    EXPECT_EQ(deck.takeDue(kT), (Bytes{0x44, 0x10, 0x01, 0x11}));
    EXPECT_EQ(deck.droppedReplies(), 0u);
}

} // namespace
