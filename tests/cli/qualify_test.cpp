// SPDX-License-Identifier: MIT
// qualify against emulated decks of several kinds on a pseudo-terminal, and
// the real program's report checked with an HTML parser.
#include "cli/qualify.h"
#include "emulator/profile.h"
#include "support/child_process.h"
#include "support/deck_on_pty.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace deckhand::cli {
namespace {

const Check* findCheck(const QualifyResult& result, const std::string& name) {
    for (const auto& c : result.checks)
        if (c.name == name) return &c;
    return nullptr;
}

std::string checksText(const QualifyResult& result) {
    std::string text;
    for (const auto& c : result.checks)
        text += c.name + ": " + verdictName(c.verdict) + " - " + c.reason + "\n";
    return text;
}

// Each shipped emulator profile, and what qualify must tell of it.
struct ProfileCase {
    const char* name;
    const char* profile;
    bool transport = false;
    std::optional<FrameRate> rate;
    int64_t startFrame = 0; // where the tape stands, in the deck's own count
    int tries = 3;
    // Expected verdicts by check; a check missing from the list may be
    // anything but a failure, except the reply budget: on a busy shared host
    // even a quick emulated deck is sometimes late, so only a deck late by
    // design lists it.
    std::vector<std::pair<const char*, Verdict>> verdicts;
    const char* reasonPart = ""; // in the reason of the first listed check
    // Stop to play and play to stop, when a profile configures them: within 10%.
    double stopToPlayMs = -1;
    double playToStopMs = -1;
};

class QualifyProfile : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(QualifyProfile, TellsTheDeckApart) {
    const ProfileCase& c = GetParam();
    emulator::DeckOptions options;
    const auto path = emulator::findProfile(c.profile);
    ASSERT_TRUE(path.has_value()) << c.profile;
    std::string error;
    ASSERT_TRUE(emulator::applyProfileFile(*path, options, error)) << error;
    options.seed = 23;
    if (c.startFrame != 0) options.startFrame = c.startFrame;
    test::DeckOnPty deck(options);
    ASSERT_TRUE(deck.ok());
    LineSession line(deck.path());
    std::string reason;
    ASSERT_TRUE(line.open(reason)) << reason;
    StopSignals stop;
    QualifyOptions q;
    q.tries = c.tries;
    q.allowTransport = c.transport;
    q.playSeconds = 3.5;
    q.rate = c.rate;
    const QualifyResult result = qualify(q, line, stop);
    const std::string all = checksText(result);
    EXPECT_FALSE(result.lineLost);

    for (const auto& [name, verdict] : c.verdicts) {
        const Check* check = findCheck(result, name);
        ASSERT_NE(check, nullptr) << name << '\n' << all;
        EXPECT_EQ(check->verdict, verdict) << name << '\n' << all;
    }
    const Check* first = findCheck(result, c.verdicts.front().first);
    EXPECT_NE(first->reason.find(c.reasonPart), std::string::npos) << all;
    for (const auto& check : result.checks) {
        bool listed = false;
        for (const auto& v : c.verdicts)
            listed = listed || check.name == v.first;
        if (!listed && check.name != "9 ms reply budget") {
            EXPECT_NE(check.verdict, Verdict::Fail) << all;
        }
    }
    if (c.stopToPlayMs > 0) {
        ASSERT_TRUE(result.stopToPlayMs.has_value()) << all;
        EXPECT_NEAR(*result.stopToPlayMs, c.stopToPlayMs, c.stopToPlayMs / 10) << all;
    }
    if (c.playToStopMs > 0) {
        ASSERT_TRUE(result.playToStopMs.has_value()) << all;
        EXPECT_NEAR(*result.playToStopMs, c.playToStopMs, c.playToStopMs / 10) << all;
    }
    // Read-only means read-only: no transport command went out.
    if (!c.transport) {
        EXPECT_FALSE(result.stopToPlayMs.has_value());
        for (const auto& record : deck.trace()) {
            EXPECT_NE(record.bytes.empty() ? 0 : record.bytes[0] >> 4, 0x2) << all;
        }
    }
}

// 00:00:58;00 at 29.97 drop-frame: play crosses into minute 1, where frames
// 00 and 01 are skipped.
constexpr int64_t kBeforeMinuteOne = int64_t{58} * 30;

INSTANTIATE_TEST_SUITE_P(Table, QualifyProfile,
                         ::testing::Values(ProfileCase{"ReferencePasses",
                                                       "reference",
                                                       false,
                                                       std::nullopt,
                                                       0,
                                                       3,
                                                       {{"device type", Verdict::Pass},
                                                        {"sense commands", Verdict::Pass},
                                                        {"status length", Verdict::Pass},
                                                        {"checksum error", Verdict::Pass},
                                                        {"undefined command", Verdict::Pass}},
                                                       "(code 2001)"},
                                           ProfileCase{"ReferenceWithTransportPasses",
                                                       "reference",
                                                       true,
                                                       std::nullopt,
                                                       0,
                                                       2,
                                                       {{"time code continuity", Verdict::Pass},
                                                        {"stop to play", Verdict::Pass},
                                                        {"play to stop", Verdict::Pass}},
                                                       " at 25 fps"},
                                           ProfileCase{"LateFailsTheBudgetWithTheShareItMeasured",
                                                       "late",
                                                       false,
                                                       std::nullopt,
                                                       0,
                                                       10,
                                                       {{"9 ms reply budget", Verdict::Fail}},
                                                       "% of "},
                                           ProfileCase{"ShortStatusWarnsOnTheTruncatedStatus",
                                                       "short-status",
                                                       false,
                                                       std::nullopt,
                                                       0,
                                                       3,
                                                       {{"status length", Verdict::Warn}},
                                                       "truncated status"},
                                           ProfileCase{"SlowServerStopToPlayAsConfigured",
                                                       "slow-server",
                                                       true,
                                                       std::nullopt,
                                                       0,
                                                       2,
                                                       {{"stop to play", Verdict::Pass},
                                                        {"play to stop", Verdict::Pass}},
                                                       "ms from the command",
                                                       700,
                                                       300},
                                           ProfileCase{"DropFramePassesWithDropFrameCounting",
                                                       "drop-frame",
                                                       true,
                                                       std::nullopt,
                                                       kBeforeMinuteOne,
                                                       2,
                                                       {{"time code continuity", Verdict::Pass}},
                                                       " at 29.97df fps"},
                                           ProfileCase{"DropFrameCountedAsThirtyFails",
                                                       "drop-frame",
                                                       true,
                                                       FrameRate::Fps30,
                                                       kBeforeMinuteOne,
                                                       2,
                                                       {{"time code continuity", Verdict::Fail}},
                                                       "1 skips"},
                                           ProfileCase{"SubsetRecorderListsWhatItNaks",
                                                       "subset-recorder",
                                                       false,
                                                       std::nullopt,
                                                       0,
                                                       2,
                                                       {{"sense commands", Verdict::Pass}},
                                                       "NAKed as undefined: "}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(QualifyProfiles, TheSubsetRecordersListNamesNoCommandItAnswers) {
    emulator::DeckOptions options;
    std::string error;
    ASSERT_TRUE(
        emulator::applyProfileFile(*emulator::findProfile("subset-recorder"), options, error))
        << error;
    test::DeckOnPty deck(options);
    LineSession line(deck.path());
    std::string reason;
    ASSERT_TRUE(line.open(reason)) << reason;
    StopSignals stop;
    QualifyOptions q;
    q.tries = 1;
    const QualifyResult result = qualify(q, line, stop);
    EXPECT_GE(result.undefinedCommands.size(), 5U);
    for (const auto& name : result.undefinedCommands) {
        EXPECT_NE(name, "Status Sense");
        EXPECT_NE(name, "Device Type Request");
    }
    int answered = 0;
    for (const auto& command : result.commands)
        answered += command.result == "answered" ? 1 : 0;
    EXPECT_GE(answered, 2);
}

TEST(QualifyFigures, PercentilesByNearestRank) {
    EXPECT_EQ(percentile({}, 50), 0);
    EXPECT_EQ(percentile({5, 1, 3}, 50), 3);
    EXPECT_EQ(
        percentile({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, 95),
        19);
    EXPECT_EQ(percentile({7}, 95), 7);
}

// The real program: files, exit codes, and the report through an HTML parser.
struct Program {
    int exit = -1;
    std::string out;
};

Program runProgram(const std::vector<std::string>& args, const std::string& dir) {
    const std::string outPath = dir + "/out";
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    test::ChildProcess child;
    test::ChildProcess::Options options;
    options.argv = args;
    options.out = out;
    options.err = out;
    options.defaultSignals = {SIGINT, SIGTERM};
    Program program;
    if (out >= 0 && child.start(options)) {
        const test::Ending ending = child.wait(std::chrono::minutes(2));
        if (ending.ended && WIFEXITED(ending.status)) program.exit = WEXITSTATUS(ending.status);
    }
    if (out >= 0) ::close(out);
    std::ifstream in(outPath);
    std::stringstream text;
    text << in.rdbuf();
    program.out = text.str();
    return program;
}

class QualifyProgram : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/deckhand-qualify-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override {
        const std::string command = "rm -rf '" + dir + "'";
        (void)std::system(command.c_str());
    }
    std::string dir;
};

TEST_F(QualifyProgram, WritesAReportThatParsesWithPlotsThatHoldData) {
    const std::string html = dir + "/report.html";
    const std::string json = dir + "/report.json";
    const Program ran =
        runProgram({DECKHAND_CLI_BIN, "--emulate", "qualify", "--report", html, "--json", json,
                    "--tries", "2", "--allow-transport", "--play-seconds", "1"},
                   dir);
    // 0, or 1 when a busy host made the emulated deck late (the budget check).
    EXPECT_TRUE(ran.exit == 0 || ran.exit == 1) << ran.out;
    EXPECT_NE(ran.out.find("device type"), std::string::npos) << ran.out;

    const Program parsed = runProgram(
        {"/usr/bin/python3", std::string(DECKHAND_SOURCE_DIR) + "/tests/cli/check_report.py", html},
        dir);
    EXPECT_EQ(parsed.exit, 0) << parsed.out;
    EXPECT_NE(parsed.out.find("1 plots"), std::string::npos) << parsed.out;

    std::ifstream in(json);
    const auto figures = nlohmann::json::parse(in);
    for (const auto& check : figures.at("checks")) {
        if (check.at("name") != "9 ms reply budget") {
            EXPECT_EQ(check.at("verdict"), "pass") << check;
        }
    }
    EXPECT_EQ(figures.at("verdict") == "pass", ran.exit == 0);
    EXPECT_EQ(figures.at("model"), "BVW-40");
    EXPECT_GT(figures.at("commands").size(), 5U);
    EXPECT_TRUE(figures.at("stop_to_play_ms").is_number());
    EXPECT_GT(figures.at("continuity").at("comparisons").get<int>(), 5);
    for (const auto& command : figures.at("commands"))
        EXPECT_TRUE(command.contains("p95_ms"));
}

TEST_F(QualifyProgram, ExitCodes) {
    const std::string html = dir + "/report.html";
    // A failed check.
    EXPECT_EQ(runProgram({DECKHAND_CLI_BIN, "--emulate", "qualify", "--report", html, "--tries",
                          "1", "--allow-transport", "--play-seconds", "1.5", "--rate", "30"},
                         dir)
                  .exit,
              1);
    // Usage: no report named; a report that cannot be written.
    EXPECT_EQ(runProgram({DECKHAND_CLI_BIN, "--emulate", "qualify"}, dir).exit, 64);
    EXPECT_EQ(runProgram({DECKHAND_CLI_BIN, "--emulate", "qualify", "--report",
                          dir + "/no/such/folder/report.html", "--tries", "1"},
                         dir)
                  .exit,
              64);
    // A line that cannot be used.
    EXPECT_EQ(
        runProgram({DECKHAND_CLI_BIN, "qualify", "/dev/deckhand-no-such-port", "--report", html},
                   dir)
            .exit,
        2);
}

} // namespace
} // namespace deckhand::cli

namespace deckhand::cli {
namespace {

// Every key of `value` and of what it holds, with its path.
void keysOf(const nlohmann::json& value, const std::string& path, std::vector<std::string>& keys) {
    if (value.is_object()) {
        for (const auto& [key, inner] : value.items()) {
            std::string inside = path;
            inside += '.';
            inside += key;
            keys.push_back(inside);
            keysOf(inner, inside, keys);
        }
    } else if (value.is_array()) {
        const std::string inside = path + "[]";
        for (const auto& inner : value)
            keysOf(inner, inside, keys);
    }
}

TEST_F(QualifyProgram, TheJsonAndThePageSayHowTheRunWasMadeWithKeysWithoutSpaces) {
    const std::string html = dir + "/report.html";
    const std::string json = dir + "/report.json";
    const std::vector<std::string> args{DECKHAND_CLI_BIN, "--emulate", "qualify", "--report", html,
                                        "--json",         json,        "--tries", "2"};
    const Program ran = runProgram(args, dir);
    ASSERT_TRUE(ran.exit == 0 || ran.exit == 1) << ran.out;
    std::ifstream in(json);
    const auto report = nlohmann::json::parse(in);
    EXPECT_EQ(report.at("schema"), "deckhand/qualify-report/1");
    EXPECT_EQ(report.at("command_line").get<std::vector<std::string>>(), args);
    EXPECT_FALSE(report.at("version").get<std::string>().empty());
    const auto started = report.at("started_ms").get<int64_t>();
    const auto finished = report.at("finished_ms").get<int64_t>();
    EXPECT_GT(started, 1'600'000'000'000);
    EXPECT_LE(started, finished);
    EXPECT_EQ(report.at("duration_ms").get<int64_t>(), finished - started);
    EXPECT_LT(finished - started, 120'000);
    EXPECT_EQ(report.at("started").get<std::string>().size(), 24U);
    std::vector<std::string> keys;
    keysOf(report, "", keys);
    EXPECT_GT(keys.size(), 30U);
    for (const std::string& key : keys)
        EXPECT_EQ(key.find(' '), std::string::npos) << key;
    EXPECT_TRUE(report.at("histogram").contains("time_sense")) << report.at("histogram");
    EXPECT_TRUE(report.at("histogram").contains("status_sense")) << report.at("histogram");

    std::ifstream page(html);
    std::stringstream text;
    text << page.rdbuf();
    const std::string body = text.str();
    EXPECT_NE(body.find("<dt>Started</dt><dd>" + report.at("started").get<std::string>()),
              std::string::npos);
    EXPECT_NE(body.find("<dt>Duration</dt>"), std::string::npos);
    EXPECT_NE(body.find("deckhand-cli " + report.at("version").get<std::string>()),
              std::string::npos);
    EXPECT_NE(body.find(std::string(DECKHAND_CLI_BIN) + " --emulate qualify --report " + html),
              std::string::npos);
    // One picture, its caption naming both populations.
    EXPECT_NE(body.find("Every whole reply of this run</strong>: " +
                        std::to_string(report.at("replies").get<int>()) + " replies"),
              std::string::npos);
    EXPECT_NE(body.find("<strong>The budget check</strong> counts only the sense"),
              std::string::npos);
    EXPECT_NE(body.find("<thead>"), std::string::npos);
}

// A battery run by a program of its own, without the start set: the run
// starts at its first reply, not at the epoch.
TEST(QualifyReport, ARunWithoutItsStartBeginsAtItsFirstReply) {
    test::DeckOnPty deck(emulator::DeckOptions{});
    LineSession line(deck.path());
    std::string reason;
    ASSERT_TRUE(line.open(reason)) << reason;
    StopSignals stop;
    QualifyOptions q;
    q.tries = 1;
    const QualifyResult result = qualify(q, line, stop);
    ASSERT_FALSE(result.figures.timeline.empty());
    const nlohmann::json report = qualifyJson(result, q);
    EXPECT_EQ(report.at("started_ms"), result.figures.timeline.front().atMs);
    EXPECT_LT(report.at("duration_ms").get<int64_t>(), 60'000);
    const std::string html = qualifyHtml(result, q);
    EXPECT_EQ(html.find("1970-01-01"), std::string::npos);
}

} // namespace
} // namespace deckhand::cli
