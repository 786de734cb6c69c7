// SPDX-License-Identifier: MIT
// qualify's verdicts on what a battery saw: none stands on no data.
#include "cli/qualify_verdicts.h"

#include <gtest/gtest.h>

namespace deckhand::cli::qualify_verdicts {
namespace {

CommandTiming timing(int tries, std::vector<uint64_t> trips, int bad = 0) {
    CommandTiming t;
    t.name = "Status Sense";
    t.tries = tries;
    t.answered = static_cast<int>(trips.size());
    t.badReplies = bad;
    t.silent = tries - t.answered - bad;
    t.tripsUs = std::move(trips);
    summarise(t);
    return t;
}

TEST(QualifyVerdicts, NoBudgetVerdictWithoutAGoodReply) {
    EXPECT_EQ(replyBudgetCheck({}).verdict, Verdict::NotApplicable);
    const Check silent = replyBudgetCheck({timing(3, {}), timing(2, {}, 2)});
    EXPECT_EQ(silent.verdict, Verdict::NotApplicable) << silent.reason;
    EXPECT_EQ(silent.reason.find("0.0%"), std::string::npos) << silent.reason;
    // One good reply is enough to judge by.
    EXPECT_EQ(replyBudgetCheck({timing(3, {400})}).verdict, Verdict::Pass);
    EXPECT_EQ(replyBudgetCheck({timing(1, {12'000})}).verdict, Verdict::Fail);
}

TEST(QualifyVerdicts, BadRepliesAreNamedAsSuch) {
    EXPECT_EQ(commandResult(timing(2, {}, 2), 0), "bad reply");
    EXPECT_EQ(commandResult(timing(3, {500}, 1), 0),
              "mixed: 1 answered, 0 NAK, 1 silent, 0 short, 1 bad");
    // Without bad replies the words are as they were.
    EXPECT_EQ(commandResult(timing(2, {500}), 0), "mixed: 1 answered, 0 NAK, 1 silent, 0 short");
}

struct FramingCase {
    const char* name;
    int goodReplies;
    int64_t trailingBytes;
    int repliesWithTrailing;
    Verdict verdict;
    const char* said;
};

class Framing : public ::testing::TestWithParam<FramingCase> {};

TEST_P(Framing, FailsOnAnyByteAfterAReply) {
    QualifyResult result;
    result.goodReplies = GetParam().goodReplies;
    result.trailingBytes = GetParam().trailingBytes;
    result.repliesWithTrailing = GetParam().repliesWithTrailing;
    const Check check = framingCheck(result);
    EXPECT_EQ(check.verdict, GetParam().verdict) << check.reason;
    EXPECT_NE(check.reason.find(GetParam().said), std::string::npos) << check.reason;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Framing,
    ::testing::Values(FramingCase{"NoReplies", 0, 0, 0, Verdict::NotApplicable, "no reply"},
                      FramingCase{"Clean", 40, 0, 0, Verdict::Pass, "nothing followed any of 40"},
                      FramingCase{"OneStrayByte", 40, 1, 1, Verdict::Fail,
                                  "1 bytes came after 1 of 40"},
                      FramingCase{"EveryReplyTwice", 40, 200, 40, Verdict::Fail, "next reply"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QualifyVerdicts, NoDeckSaysWhatCame) {
    EXPECT_EQ(noDeckCheck(3, 0).verdict, Verdict::Fail);
    EXPECT_NE(noDeckCheck(3, 0).reason.find("no deck answers: the first 3 commands had no reply"),
              std::string::npos);
    EXPECT_NE(noDeckCheck(3, 54).reason.find("brought 54 bytes, none of them a reply"),
              std::string::npos);
    EXPECT_STREQ(verdictName(Verdict::NotApplicable), "n/a");
}

} // namespace
} // namespace deckhand::cli::qualify_verdicts
