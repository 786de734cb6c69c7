// SPDX-License-Identifier: MIT
// Time code arithmetic and continuity at play speed, from tables.
#include "protocol/continuity.h"
#include "protocol/timecode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace deckhand {
namespace {

Timecode tc(const char* text) {
    const auto parsed = parseTimecode(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(Timecode{});
}

struct FramesCase {
    const char* name;
    FrameRate rate;
    const char* text;
    int64_t frames;
};

class TimecodeFrames : public ::testing::TestWithParam<FramesCase> {};

TEST_P(TimecodeFrames, CountsBothWays) {
    const FramesCase& c = GetParam();
    EXPECT_EQ(framesFromTimecode(tc(c.text), c.rate), c.frames);
    EXPECT_EQ(timecodeFromFrames(c.frames, c.rate), tc(c.text));
    EXPECT_TRUE(isValid(tc(c.text), c.rate));
}

INSTANTIATE_TEST_SUITE_P(
    Table, TimecodeFrames,
    ::testing::Values(
        FramesCase{"Fps24Second", FrameRate::Fps24, "00:00:01:00", 24},
        FramesCase{"Fps24LastOfDay", FrameRate::Fps24, "23:59:59:23", 2'073'599},
        FramesCase{"Fps25Zero", FrameRate::Fps25, "00:00:00:00", 0},
        FramesCase{"Fps25Minute", FrameRate::Fps25, "00:01:00:00", 1500},
        FramesCase{"Fps25Hour", FrameRate::Fps25, "01:00:00:00", 90'000},
        FramesCase{"Fps25LastOfDay", FrameRate::Fps25, "23:59:59:24", 2'159'999},
        FramesCase{"Fps30Minute", FrameRate::Fps30, "00:01:00:00", 1800},
        FramesCase{"Fps30TenMinutes", FrameRate::Fps30, "00:10:00:00", 18'000},
        FramesCase{"DropLastOfFirstMinute", FrameRate::Fps2997Drop, "00:00:59:29", 1799},
        FramesCase{"DropFirstOfSecondMinute", FrameRate::Fps2997Drop, "00:01:00:02", 1800},
        FramesCase{"DropLastBeforeTenMinutes", FrameRate::Fps2997Drop, "00:09:59:29", 17'981},
        FramesCase{"DropTenMinutesKeepsFrameZero", FrameRate::Fps2997Drop, "00:10:00:00", 17'982},
        FramesCase{"DropElevenMinutes", FrameRate::Fps2997Drop, "00:11:00:02", 19'782},
        FramesCase{"DropHour", FrameRate::Fps2997Drop, "01:00:00:00", 107'892},
        FramesCase{"DropLastOfDay", FrameRate::Fps2997Drop, "23:59:59:29", 2'589'407}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TimecodeArithmetic, DropFrameCountsEveryFrameOfADayOnceAndInOrder) {
    const FrameRate rate = FrameRate::Fps2997Drop;
    Timecode previous = timecodeFromFrames(-1, rate);
    EXPECT_EQ(previous, tc("23:59:59:29"));
    for (int64_t n = 0; n < framesPerDay(rate); ++n) {
        const Timecode now = timecodeFromFrames(n, rate);
        ASSERT_TRUE(isValid(now, rate)) << n << ' ' << timecodeString(now, rate);
        ASSERT_EQ(framesFromTimecode(now, rate), n) << timecodeString(now, rate);
        ASSERT_EQ(frameDistance(previous, now, rate), 1) << n;
        previous = now;
    }
}

TEST(TimecodeArithmetic, WrapsAtTwentyFourHours) {
    for (const FrameRate rate :
         {FrameRate::Fps24, FrameRate::Fps25, FrameRate::Fps2997Drop, FrameRate::Fps30}) {
        SCOPED_TRACE(frameRateName(rate));
        EXPECT_EQ(timecodeFromFrames(framesPerDay(rate), rate), Timecode{});
        EXPECT_EQ(timecodeFromFrames(framesPerDay(rate) + 3, rate), (Timecode{0, 0, 0, 3}));
        EXPECT_EQ(timecodeFromFrames(-1, rate).hours, 23);
        EXPECT_EQ(frameDistance(timecodeFromFrames(-2, rate), Timecode{0, 0, 0, 1}, rate), 3);
        EXPECT_EQ(frameDistance(Timecode{0, 0, 0, 1}, timecodeFromFrames(-2, rate), rate), -3);
    }
}

TEST(TimecodeArithmetic, DropFrameNumbersThatDoNotExist) {
    EXPECT_FALSE(isValid(tc("00:01:00:00"), FrameRate::Fps2997Drop));
    EXPECT_FALSE(isValid(tc("00:01:00:01"), FrameRate::Fps2997Drop));
    EXPECT_TRUE(isValid(tc("00:01:00:01"), FrameRate::Fps30));
    EXPECT_TRUE(isValid(tc("00:20:00:00"), FrameRate::Fps2997Drop));
    EXPECT_FALSE(isValid(tc("00:00:00:25"), FrameRate::Fps25));
    EXPECT_FALSE(isValid(tc("24:00:00:00"), FrameRate::Fps25));
}

TEST(TimecodeArithmetic, TextsRatesAndBcd) {
    EXPECT_EQ(timecodeString(tc("01:02:03;04"), FrameRate::Fps2997Drop), "01:02:03;04");
    EXPECT_EQ(timecodeString(tc("01:02:03:04"), FrameRate::Fps25), "01:02:03:04");
    EXPECT_FALSE(parseTimecode("1:02:03:04"));
    EXPECT_FALSE(parseTimecode("01-02-03-04"));
    EXPECT_EQ(parseFrameRate("29.97df"), FrameRate::Fps2997Drop);
    EXPECT_FALSE(parseFrameRate("50"));
    // Drop-frame and colour-frame flags sit above the frame tens.
    EXPECT_EQ(timecodeFromBcd(0xC9, 0x59, 0x09, 0x23), (Timecode{23, 9, 59, 9}));
    EXPECT_TRUE(dropFrameFlag(0x49));
    EXPECT_FALSE(dropFrameFlag(0x29));
    EXPECT_NEAR(frameDurationUs(FrameRate::Fps2997Drop), 33'366.67, 0.01);
}

TEST(TimecodeArithmetic, PlayAtOneXFromStatusBits) {
    EXPECT_TRUE(playingAtOneX(0x01, 0x00));
    EXPECT_TRUE(playingAtOneX(0x03, 0x80));  // record, servo locked
    EXPECT_FALSE(playingAtOneX(0x20, 0x00)); // stop
    EXPECT_FALSE(playingAtOneX(0x01, 0x02)); // still
    EXPECT_FALSE(playingAtOneX(0x01, 0x08)); // var
    EXPECT_FALSE(playingAtOneX(0x01, 0x20)); // shuttle
}

// One time code read; `playing` is what the status said just before it.
struct Read {
    const char* text;
    uint64_t sentUs;
    uint64_t roundTripUs = 0;
    bool playing = true;
};

struct ContinuityCase {
    const char* name;
    FrameRate rate;
    std::vector<Read> reads;
    std::vector<ContinuityKind> events;
};

class Continuity : public ::testing::TestWithParam<ContinuityCase> {};

TEST_P(Continuity, FindsTheEvents) {
    const ContinuityCase& c = GetParam();
    ContinuityChecker checker(c.rate);
    std::vector<ContinuityKind> found;
    for (const Read& r : c.reads) {
        checker.setPlaying(r.playing);
        if (const auto event = checker.read(tc(r.text), r.sentUs, r.sentUs + r.roundTripUs)) {
            found.push_back(event->kind);
            EXPECT_FALSE(continuityEventText(*event, c.rate).empty());
        }
    }
    EXPECT_EQ(found, c.events);
    EXPECT_EQ(checker.events(), static_cast<int64_t>(c.events.size()));
}

constexpr uint64_t k25 = 40'000;
constexpr uint64_t k30 = 33'333;
constexpr uint64_t kDf = 33'367;

INSTANTIATE_TEST_SUITE_P(
    Table, Continuity,
    ::testing::Values(
        ContinuityCase{"Fps25AcrossAMinute",
                       FrameRate::Fps25,
                       {{"00:00:59:23", 0},
                        {"00:00:59:24", k25},
                        {"00:01:00:00", 2 * k25},
                        {"00:01:00:01", 3 * k25}},
                       {}},
        ContinuityCase{"Fps25EveryOtherFrame",
                       FrameRate::Fps25,
                       {{"00:09:59:22", 0}, {"00:09:59:24", 2 * k25}, {"00:10:00:01", 4 * k25}},
                       {}},
        ContinuityCase{"Fps30AcrossTenMinutes",
                       FrameRate::Fps30,
                       {{"00:09:59:28", 0},
                        {"00:09:59:29", k30},
                        {"00:10:00:00", 2 * k30},
                        {"00:10:00:01", 3 * k30}},
                       {}},
        ContinuityCase{"DropFrameAcrossAMinute",
                       FrameRate::Fps2997Drop,
                       {{"00:00:59:28", 0},
                        {"00:00:59:29", kDf},
                        {"00:01:00:02", 2 * kDf},
                        {"00:01:00:03", 3 * kDf}},
                       {}},
        ContinuityCase{"DropFrameAcrossTenMinutes",
                       FrameRate::Fps2997Drop,
                       {{"00:09:59:28", 0},
                        {"00:09:59:29", kDf},
                        {"00:10:00:00", 2 * kDf},
                        {"00:10:00:01", 3 * kDf}},
                       {}},
        ContinuityCase{"DropFrameCountedAsThirtySkips",
                       FrameRate::Fps30,
                       {{"00:00:59:28", 0},
                        {"00:00:59:29", kDf},
                        {"00:01:00:02", 2 * kDf},
                        {"00:01:00:03", 3 * kDf}},
                       {ContinuityKind::Skip}},
        ContinuityCase{"DropFrameMissingItsTenthMinuteFrames",
                       FrameRate::Fps2997Drop,
                       {{"00:09:59:29", 0}, {"00:10:00:02", kDf}},
                       {ContinuityKind::Skip}},
        ContinuityCase{"Repeats",
                       FrameRate::Fps25,
                       {{"10:00:00:05", 0},
                        {"10:00:00:06", k25},
                        {"10:00:00:06", 2 * k25},
                        {"10:00:00:06", 3 * k25},
                        {"10:00:00:09", 4 * k25}},
                       {ContinuityKind::Repeat, ContinuityKind::Repeat, ContinuityKind::Skip}},
        ContinuityCase{"Skips",
                       FrameRate::Fps25,
                       {{"10:00:00:05", 0}, {"10:00:00:06", k25}, {"10:00:00:09", 2 * k25}},
                       {ContinuityKind::Skip}},
        ContinuityCase{"BackwardJump",
                       FrameRate::Fps25,
                       {{"10:00:00:05", 0}, {"10:00:00:06", k25}, {"10:00:00:02", 2 * k25}},
                       {ContinuityKind::Backward}},
        ContinuityCase{"WrapsAtTwentyFourHours",
                       FrameRate::Fps25,
                       {{"23:59:59:23", 0},
                        {"23:59:59:24", k25},
                        {"00:00:00:00", 2 * k25},
                        {"00:00:00:01", 3 * k25}},
                       {}},
        ContinuityCase{"BackwardAcrossMidnight",
                       FrameRate::Fps25,
                       {{"00:00:00:01", 0}, {"23:59:59:20", k25}},
                       {ContinuityKind::Backward}},
        ContinuityCase{"OnlyWhilePlaying",
                       FrameRate::Fps25,
                       {{"10:00:00:05", 0, 0, false},
                        {"10:00:00:05", k25, 0, false},
                        {"10:00:00:05", 2 * k25},
                        {"10:00:00:06", 3 * k25},
                        {"10:00:07:00", 4 * k25, 0, false},
                        {"10:00:07:00", 5 * k25},
                        {"10:00:07:01", 6 * k25}},
                       {}},
        ContinuityCase{"LongRoundTripsLeaveRoomForOneFrameMore",
                       FrameRate::Fps25,
                       {{"10:00:00:05", 0, 20'000}, {"10:00:00:07", k25, 20'000}},
                       {}},
        ContinuityCase{"InstantRepliesDoNot",
                       FrameRate::Fps25,
                       {{"10:00:00:05", 0, 0}, {"10:00:00:07", k25, 0}},
                       {ContinuityKind::Skip}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BcdTimeDigits, AUnitsNibblePastNineInAnyFieldIsNoTimeCode) {
    EXPECT_TRUE(bcdTimeDigits(0x29, 0x59, 0x59, 0x23));
    EXPECT_TRUE(bcdTimeDigits(0xF9, 0xF9, 0xF9, 0xF9)); // flag bits, digits 9
    for (int field = 0; field < 4; ++field) {
        for (uint8_t units = 0x0A; units <= 0x0F; ++units) {
            uint8_t bytes[4] = {0x00, 0x00, 0x00, 0x00};
            bytes[field] = units;
            EXPECT_FALSE(bcdTimeDigits(bytes[0], bytes[1], bytes[2], bytes[3]))
                << field << " " << int{units};
        }
    }
}

// A read that is no time code is counted and never compared: the reads on
// either side are compared with each other, and reset forgets the count.
TEST(Continuity, ANotBcdReadIsCountedAndNeverCompared) {
    ContinuityChecker checker(FrameRate::Fps25);
    checker.setPlaying(true);
    const auto tc = [](const char* text) { return *parseTimecode(text); };
    EXPECT_FALSE(checker.read(tc("00:00:01:00"), 0, 0));
    checker.notBcd();
    checker.notBcd();
    // 80 ms later: two frames on, as expected.
    EXPECT_FALSE(checker.read(tc("00:00:01:02"), 80'000, 80'000));
    EXPECT_EQ(checker.comparisons(), 1);
    EXPECT_EQ(checker.events(), 0);
    EXPECT_EQ(checker.notBcdReads(), 2);
    checker.reset();
    EXPECT_EQ(checker.notBcdReads(), 0);
}

} // namespace
} // namespace deckhand
