// SPDX-License-Identifier: MIT
// The outcome vocabulary: one word per outcome, each read back to its own
// outcome only, and which outcomes are a deck's answer.
#include "app/exchange_record.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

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
        EXPECT_TRUE(hasOutcome(record, outcome)) << word;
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

} // namespace
} // namespace deckhand
