// SPDX-License-Identifier: MIT
// qualify against emulated decks of several kinds on a pseudo-terminal, and
// the real program's report checked with an HTML parser.
#include "cli/qualify.h"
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

struct DeckCase {
    const char* name;
    void (*deck)(emulator::DeckOptions&);
    bool transport;
    std::optional<FrameRate> rate;
    // Expected verdicts by check; a check missing from the list may be
    // anything but a failure, except the reply budget: on a busy shared host
    // even the emulated deck is sometimes late, so only a deck late by design
    // lists it.
    std::vector<std::pair<const char*, Verdict>> verdicts;
    const char* reasonPart; // in the reason of the first listed check
};

void reference(emulator::DeckOptions& /*options*/) {}
void basicCommands(emulator::DeckOptions& options) {
    options.allCommands = false;
}
void late(emulator::DeckOptions& options) {
    options.latencyUs = 12'000;
}

class QualifyDeck : public ::testing::TestWithParam<DeckCase> {};

TEST_P(QualifyDeck, TellsTheDeckApart) {
    const DeckCase& c = GetParam();
    emulator::DeckOptions options;
    c.deck(options);
    test::DeckOnPty deck(options);
    ASSERT_TRUE(deck.ok());
    LineSession line(deck.path());
    std::string reason;
    ASSERT_TRUE(line.open(reason)) << reason;
    StopSignals stop;
    QualifyOptions q;
    q.tries = 3;
    q.allowTransport = c.transport;
    q.playSeconds = 1.6;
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
    // Read-only means read-only: no transport command went out.
    if (!c.transport) {
        EXPECT_FALSE(result.stopToPlayMs.has_value());
        for (const auto& record : deck.trace())
            EXPECT_NE(record.bytes.empty() ? 0 : record.bytes[0] >> 4, 0x2) << all;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, QualifyDeck,
    ::testing::Values(
        DeckCase{"Reference",
                 reference,
                 false,
                 std::nullopt,
                 {{"device type", Verdict::Pass},
                  {"sense commands", Verdict::Pass},
                  {"status length", Verdict::Pass},
                  {"checksum error", Verdict::Pass},
                  {"undefined command", Verdict::Pass}},
                 "BVW-40 (code 2001)"},
        DeckCase{"BasicDeckListsWhatItNaks",
                 basicCommands,
                 false,
                 std::nullopt,
                 {{"sense commands", Verdict::Pass}, {"device type", Verdict::Pass}},
                 "NAKed as undefined: "},
        DeckCase{"LateDeckFailsTheBudgetWithItsShare",
                 late,
                 false,
                 std::nullopt,
                 {{"9 ms reply budget", Verdict::Fail}},
                 "100.0% of "},
        DeckCase{"ReferenceWithTransport",
                 reference,
                 true,
                 std::nullopt,
                 {{"time code continuity", Verdict::Pass},
                  {"stop to play", Verdict::Pass},
                  {"play to stop", Verdict::Pass}},
                 " at 25 fps"},
        DeckCase{"CountingAtTheWrongRateFailsContinuity",
                 reference,
                 true,
                 FrameRate::Fps30,
                 {{"time code continuity", Verdict::Fail}},
                 "skips"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QualifyFigures, PercentilesByNearestRank) {
    EXPECT_EQ(percentile({}, 50), 0);
    EXPECT_EQ(percentile({5, 1, 3}, 50), 3);
    EXPECT_EQ(percentile({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20},
                         95),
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
    const Program ran = runProgram({DECKHAND_CLI_BIN, "--emulate", "qualify", "--report", html,
                                    "--json", json, "--tries", "2", "--allow-transport",
                                    "--play-seconds", "1"},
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
    for (const auto& check : figures.at("checks"))
        if (check.at("name") != "9 ms reply budget") EXPECT_EQ(check.at("verdict"), "pass") << check;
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
    EXPECT_EQ(runProgram({DECKHAND_CLI_BIN, "qualify", "/dev/deckhand-no-such-port", "--report",
                          html},
                         dir)
                  .exit,
              2);
}

} // namespace
} // namespace deckhand::cli
