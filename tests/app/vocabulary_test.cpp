// SPDX-License-Identifier: MIT
// The outcome vocabulary: one word per outcome, each read back to its own
// outcome only, and which outcomes are a deck's answer.
#include "app/exchange_record.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace deckhand {
namespace {

TEST(OutcomeWords, AreOnePerOutcomeAndNamedBack) {
    std::set<std::string> seen;
    for (const Outcome outcome : kOutcomes) {
        const std::string word = outcomeWord(outcome);
        EXPECT_FALSE(word.empty());
        EXPECT_TRUE(seen.insert(word).second) << word;
        EXPECT_EQ(outcomeNamed(word), outcome) << word;
        ExchangeRecord record;
        record.outcome = word;
        EXPECT_EQ(record.outcome, outcome) << word;
    }
}

TEST(OutcomeWords, NameNothingForOtherWords) {
    for (const char* word : {"", "lone command", "Ack", "no-reply", "skip", "reply "})
        EXPECT_FALSE(outcomeNamed(word).has_value()) << word;
}

TEST(OutcomeWords, OnlyAWholeReplyIsAnAnswer) {
    for (const Outcome outcome : kOutcomes)
        EXPECT_EQ(answered(outcome),
                  outcome == Outcome::Ack || outcome == Outcome::Nak || outcome == Outcome::Reply)
            << outcomeWord(outcome);
}

// Every kind a record's outcome can be, of the three families, has one word
// that names it back and no other kind.
TEST(RecordWords, NameEachKindOfEveryFamilyBack) {
    std::vector<RecordOutcome> kinds(std::begin(kOutcomes), std::end(kOutcomes));
    for (TapEvent event : {TapEvent::Stray, TapEvent::LineError, TapEvent::PortGone})
        kinds.emplace_back(event);
    for (ContinuityKind kind :
         {ContinuityKind::Repeat, ContinuityKind::Skip, ContinuityKind::Backward})
        kinds.emplace_back(kind);
    std::set<std::string> seen;
    for (const RecordOutcome& kind : kinds) {
        const std::string word = kind.word();
        EXPECT_FALSE(word.empty());
        EXPECT_TRUE(seen.insert(word).second) << word;
        EXPECT_EQ(RecordOutcome(word), kind) << word;
        EXPECT_EQ(RecordOutcome(word).family(), kind.family()) << word;
        EXPECT_EQ(outcomeNamed(kind).has_value(), kind.family() == RecordOutcome::Family::Exchange)
            << word;
    }
    EXPECT_EQ(RecordOutcome(std::string_view("lone command")).family(),
              RecordOutcome::Family::None);
    EXPECT_STREQ(RecordOutcome("no-reply").word(), "");
}

TEST(RecordWords, NameEachOriginBack) {
    const RecordOrigin::Kind kinds[] = {RecordOrigin::Click, RecordOrigin::Poll, RecordOrigin::Cli,
                                        RecordOrigin::Script, RecordOrigin::Tap};
    std::set<std::string> seen;
    for (RecordOrigin::Kind kind : kinds) {
        const std::string word = RecordOrigin(kind).word();
        EXPECT_FALSE(word.empty());
        EXPECT_TRUE(seen.insert(word).second) << word;
        EXPECT_EQ(RecordOrigin(word).kind(), kind) << word;
    }
    EXPECT_EQ(RecordOrigin("Click").kind(), RecordOrigin::None);
    EXPECT_STREQ(RecordOrigin().word(), "");
}

} // namespace
} // namespace deckhand
