// SPDX-License-Identifier: MIT
// The real deckhand-cli qualify against the real emulator on a pseudo-terminal:
// stop signals at several points, decks that never answer well, bytes after
// replies, a deck that never plays; every command checked on the deck's trace.
#include "cli_child.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

namespace deckhand::test::cli {
namespace {

const std::string kStop = "20 00 20";
const std::string kPlay = "20 01 21";

size_t countOf(const std::vector<std::string>& commands, const std::string& bytes) {
    return static_cast<size_t>(std::count(commands.begin(), commands.end(), bytes));
}

nlohmann::json readJson(const std::string& path) {
    const std::string text = readFile(path);
    return nlohmann::json::parse(text, nullptr, false);
}

// ---- stop signals (row 2) --------------------------------------------------

struct SignalCase {
    const char* name;
    int signal;
    bool transport;
    // The signal is sent once the trace holds this command this many times.
    std::string after;
    size_t times;
    bool putBack; // the run had set the deck playing
};

class QualifySignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(QualifySignal, StopsSendingMarksTheReportAndPutsTheDeckBack) {
    const SignalCase& c = GetParam();
    Scratch scratch;
    Scratch outputs;
    EmulatorOnPty deck(outputs.dir, {});
    ASSERT_TRUE(deck.ok());
    const PortSnapshot before = deck.port();
    const std::string html = scratch.write("deck.html", "the earlier report\n");
    const std::string json = scratch.file("deck.json");
    std::vector<std::string> argv = {kCli,     "qualify", deck.path(), "--report", html,
                                     "--json", json,      "--tries",   "10"};
    if (c.transport) argv.insert(argv.end(), {"--allow-transport", "--play-seconds", "30"});
    Started started = start(outputs.dir, argv);
    ASSERT_TRUE(started.ok);
    ASSERT_TRUE(waitFor([&] { return countOf(deck.commands(), c.after) >= c.times; }, 30s))
        << readFile(started.err);
    // Held still while the trace catches up with what it wrote, so that the
    // count below is every command sent before the signal, however busy the
    // host; the signal waits for it on its descriptor.
    started.child->signal(SIGSTOP);
    std::this_thread::sleep_for(100ms);
    const size_t sentBefore = deck.commands().size();
    started.child->signal(c.signal);
    started.child->signal(SIGCONT);
    EXPECT_EQ(finish(started, 20s), 1) << readFile(started.out) << readFile(started.err);

    // Nothing but the command in flight (written after its last look for a
    // signal), and a stop for a deck the run set playing, went out after the
    // signal.
    const std::vector<std::string> all = deck.commands();
    ASSERT_GE(all.size(), sentBefore);
    const std::vector<std::string> after(all.begin() + static_cast<std::ptrdiff_t>(sentBefore),
                                         all.end());
    size_t stops = 0;
    size_t others = 0;
    for (const std::string& bytes : after)
        (bytes == kStop ? stops : others) += 1;
    EXPECT_LE(others, 1U) << "sent after the signal: " << testing::PrintToString(after);
    const bool played = countOf(all, kPlay) > 0;
    if (c.putBack) {
        EXPECT_EQ(stops, 1U) << testing::PrintToString(after);
        EXPECT_EQ(all.back(), kStop) << "the stop comes last";
        EXPECT_TRUE(contains(readFile(started.out), "put back: STOP sent"))
            << readFile(started.out);
    } else {
        EXPECT_LE(stops, played ? 1U : 0U) << testing::PrintToString(after);
    }
    if (!c.transport) {
        EXPECT_EQ(countOf(all, kStop) + countOf(all, kPlay), 0U) << "read-only stays read-only";
    }

    // A whole new report, marked, with what ran and what did not.
    const std::string signalName = std::string("SIG") + sigabbrev_np(c.signal);
    const std::string out = readFile(started.out);
    EXPECT_TRUE(contains(out, "interrupted")) << out;
    EXPECT_TRUE(contains(out, "stopped by " + signalName)) << out;
    const std::string report = readFile(html);
    EXPECT_TRUE(contains(report, "<dt>Interrupted</dt><dd>by " + signalName)) << report;
    EXPECT_TRUE(contains(report, "</html>"));
    const nlohmann::json figures = readJson(json);
    ASSERT_TRUE(figures.is_object()) << readFile(json);
    EXPECT_EQ(figures.at("interrupted"), true);
    EXPECT_EQ(figures.at("interrupted_by"), signalName);
    EXPECT_EQ(figures.at("verdict"), "fail");
    EXPECT_FALSE(figures.at("not_run").empty()) << figures.dump();
    for (const auto& check : figures.at("checks"))
        for (const auto& missing : figures.at("not_run"))
            EXPECT_NE(check.at("name"), missing) << "a check both made and not run";
    EXPECT_EQ(scratch.names(), (std::vector<std::string>{"deck.html", "deck.json"}))
        << "no temporary left";
    EXPECT_EQ(deck.port(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Points, QualifySignal,
    ::testing::Values(
        // Half-way through the sense commands.
        SignalCase{"SigintDuringTheSenses", SIGINT, false, "00 11 11", 4, false},
        SignalCase{"SigtermDuringTheSenses", SIGTERM, false, "00 11 11", 4, false},
        SignalCase{"SigtermDuringTheSensesWithTransport", SIGTERM, true, "00 11 11", 4, false},
        // At the bad checksum check, after the senses.
        SignalCase{"SigintAtTheChecksumCheck", SIGINT, true, "61 0c 01 6f", 1, false},
        // While the deck is stopped for the first transition.
        SignalCase{"SigintAtTheFirstStop", SIGINT, true, kStop, 1, false},
        // While the deck plays for the continuity check.
        SignalCase{"SigintWhilePlaying", SIGINT, true, kPlay, 1, true},
        SignalCase{"SigtermWhilePlaying", SIGTERM, true, kPlay, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A report that cannot be written whole leaves the earlier one as it was.
TEST(QualifySignals, TheEarlierReportStaysWhenNoWholeNewOneIsWritten) {
    Scratch scratch;
    Scratch outputs;
    EmulatorOnPty deck(outputs.dir, {});
    ASSERT_TRUE(deck.ok());
    const std::string html = scratch.write("deck.html", "the earlier report\n");
    // The JSON cannot be written: neither replaces its old file.
    const Ran ran =
        runCli({"qualify", deck.path(), "--report", html, "--json", "/dev/full", "--tries", "1"});
    EXPECT_EQ(ran.exit, 74) << ran.out << ran.err;
    EXPECT_TRUE(contains(ran.err, "No space left on device")) << ran.err;
    EXPECT_EQ(readFile(html), "the earlier report\n");
    EXPECT_EQ(scratch.names(), std::vector<std::string>{"deck.html"});
}

// ---- decks that never answer well (row 10) --------------------------------

struct NoDeckCase {
    const char* name;
    std::vector<std::string> faults;
    const char* said;
};

class QualifyNoDeck : public ::testing::TestWithParam<NoDeckCase> {};

TEST_P(QualifyNoDeck, SaysSoEarlyWithNoVerdictOnNoData) {
    Scratch scratch;
    EmulatorOnPty deck(scratch.dir, GetParam().faults);
    ASSERT_TRUE(deck.ok());
    const PortSnapshot before = deck.port();
    const std::string json = scratch.file("deck.json");
    const Ran ran = runCli({"qualify", deck.path(), "--report", scratch.file("deck.html"), "--json",
                            json, "--allow-transport"});
    EXPECT_EQ(ran.exit, 1) << ran.out << ran.err;
    // Three silent tries of half a second each, not 147 s.
    EXPECT_LT(ran.seconds, 10.0);
    EXPECT_TRUE(contains(ran.out, "no deck answers")) << ran.out;
    EXPECT_TRUE(contains(ran.out, GetParam().said)) << ran.out;
    EXPECT_FALSE(contains(ran.out, "9 ms reply budget"))
        << "no budget without replies: " << ran.out;
    EXPECT_EQ(deck.commands().size(), 3U) << "only the first tries went out";
    const nlohmann::json figures = readJson(json);
    ASSERT_TRUE(figures.is_object());
    EXPECT_EQ(figures.at("no_deck"), true);
    EXPECT_EQ(figures.at("verdict"), "fail");
    for (const auto& check : figures.at("checks"))
        EXPECT_NE(check.at("verdict"), "pass") << check;
    EXPECT_EQ(deck.port(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, QualifyNoDeck,
    ::testing::Values(NoDeckCase{"Silent", {"--silent"}, "had no reply at all"},
                      NoDeckCase{"Garbage", {"--garbage"}, "none of them a reply that passed"},
                      NoDeckCase{"BadChecksums", {"--bad-checksum"}, "none of them a reply"},
                      NoDeckCase{"Truncated", {"--truncate", "2"}, "none of them a reply"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- bytes after every reply (row 9) --------------------------------------

TEST(QualifyFraming, BytesAfterEveryReplyAreCountedAndFailTheFramingCheck) {
    Scratch scratch;
    EmulatorOnPty deck(scratch.dir, {"--late-reply-us", "300"});
    ASSERT_TRUE(deck.ok());
    const PortSnapshot before = deck.port();
    const std::string json = scratch.file("deck.json");
    const Ran ran = runCli({"qualify", deck.path(), "--report", scratch.file("deck.html"), "--json",
                            json, "--tries", "2"});
    EXPECT_EQ(ran.exit, 1) << ran.out << ran.err;
    const nlohmann::json figures = readJson(json);
    ASSERT_TRUE(figures.is_object());
    const int replies = figures.at("replies").get<int>();
    EXPECT_GT(replies, 10);
    // Each reply came twice: every one of them has bytes after it.
    EXPECT_GE(figures.at("replies_with_trailing_bytes").get<int>(), replies - 1) << ran.out;
    EXPECT_GE(figures.at("trailing_bytes").get<int>(), 3 * (replies - 1));
    bool framing = false;
    for (const auto& check : figures.at("checks"))
        if (check.at("name") == "reply framing") {
            framing = true;
            EXPECT_EQ(check.at("verdict"), "fail") << check;
            EXPECT_TRUE(contains(check.at("reason").get<std::string>(), "next reply")) << check;
        }
    EXPECT_TRUE(framing) << ran.out;
    EXPECT_EQ(deck.port(), before);
}

// ---- a deck that never plays (row 11) -------------------------------------

TEST(QualifyTransport, PlayToStopIsNotApplicableOnADeckThatNeverPlayed) {
    Scratch scratch;
    EmulatorOnPty deck(scratch.dir, {"--local"});
    ASSERT_TRUE(deck.ok());
    const PortSnapshot before = deck.port();
    const std::string json = scratch.file("deck.json");
    const Ran ran = runCli({"qualify", deck.path(), "--report", scratch.file("deck.html"), "--json",
                            json, "--tries", "1", "--allow-transport"},
                           2min);
    EXPECT_EQ(ran.exit, 1) << ran.out << ran.err;
    const nlohmann::json figures = readJson(json);
    ASSERT_TRUE(figures.is_object());
    std::map<std::string, nlohmann::json> checks;
    for (const auto& check : figures.at("checks"))
        checks[check.at("name")] = check;
    ASSERT_TRUE(checks.count("play to stop")) << ran.out;
    EXPECT_EQ(checks["play to stop"].at("verdict"), "n/a") << ran.out;
    EXPECT_TRUE(contains(checks["play to stop"].at("reason"), "never reported play")) << ran.out;
    EXPECT_EQ(checks["time code continuity"].at("verdict"), "n/a") << ran.out;
    EXPECT_EQ(checks["stop to play"].at("verdict"), "fail") << ran.out;
    EXPECT_TRUE(figures.at("play_to_stop_ms").is_null()) << "no time for a change never made";
    // The deck is left stopped: the stop after the play that never came is the last command.
    EXPECT_EQ(deck.commands().back(), kStop);
    EXPECT_EQ(deck.port(), before);
}

// ---- numbers (row 6) ------------------------------------------------------

TEST(QualifyArguments, EveryNumberIsFiniteAndInRange) {
    Scratch scratch;
    EmulatorOnPty deck(scratch.dir, {});
    ASSERT_TRUE(deck.ok());
    const PortSnapshot before = deck.port();
    for (const std::string value : {"nan", "inf", "-inf", "1e400", "0.1", "7200", "5s", ""}) {
        const Ran ran = runCli({"qualify", deck.path(), "--report", scratch.file("deck.html"),
                                "--allow-transport", "--play-seconds", value});
        EXPECT_EQ(ran.exit, 64) << value << ": " << ran.err;
        EXPECT_TRUE(ran.out.empty()) << value << ": " << ran.out;
    }
    for (const std::string value : {"nan", "inf", "-1", "1e400"}) {
        const Ran ran = runCli({"monitor", deck.path(), "--duration", value});
        EXPECT_EQ(ran.exit, 64) << value << ": " << ran.err;
        EXPECT_TRUE(ran.out.empty()) << value << ": " << ran.out;
    }
    EXPECT_TRUE(deck.commands().empty()) << "the line was never touched";
    EXPECT_EQ(scratch.names(), std::vector<std::string>{"trace"}) << "no report was made";
    EXPECT_EQ(deck.port(), before);
}

} // namespace
} // namespace deckhand::test::cli
