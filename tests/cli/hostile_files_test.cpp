// SPDX-License-Identifier: MIT
// The real deckhand-cli's output files and monitor's outputs under hostile
// paths: symbolic links to a decoy, FIFOs with no reader, /dev/full, a pipe
// closed early, a run that fails before writing, one path or port given twice,
// bytes that sat in a port before the monitor; the ports' settings kept.
#include "cli_child.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace deckhand::test::cli {
namespace {

constexpr const char* kDecoy = "a file the run must not touch\n";

// A folder of outputs beside a decoy outside it that a link points at.
struct LinkedDecoy {
    LinkedDecoy() {
        ::mkdir(scratch.file("out").c_str(), 0700);
        decoy = scratch.write("decoy", kDecoy);
    }
    // `name` in the outputs folder, made a link to the decoy.
    std::string link(const std::string& name) const {
        const std::string path = scratch.file("out/" + name);
        return ::symlink(decoy.c_str(), path.c_str()) == 0 ? path : std::string();
    }
    Scratch scratch;
    std::string decoy;
};

bool isLink(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// ---- a report through a link (row 1) --------------------------------------

TEST(HostileFiles, QualifyReplacesALinkAtItsReportsAndNeverWritesItsTarget) {
    LinkedDecoy place;
    const std::string html = place.link("deck.html");
    const std::string json = place.link("deck.json");
    ASSERT_FALSE(html.empty());
    ASSERT_FALSE(json.empty());
    const Ran ran =
        runCli({"--emulate", "qualify", "--report", html, "--json", json, "--tries", "1"});
    EXPECT_TRUE(ran.exit == 0 || ran.exit == 1) << ran.out << ran.err;
    EXPECT_EQ(readFile(place.decoy), kDecoy);
    EXPECT_FALSE(isLink(html));
    EXPECT_FALSE(isLink(json));
    EXPECT_TRUE(contains(readFile(html), "</html>"));
    EXPECT_TRUE(nlohmann::json::parse(readFile(json), nullptr, false).is_object());
    EXPECT_EQ(place.scratch.names("out"), (std::vector<std::string>{"deck.html", "deck.json"}));
}

// Monitor's outputs are read as they grow: a link is refused before any
// record, the decoy untouched and the ports put back.
class MonitorThroughALink : public ::testing::TestWithParam<const char*> {};

TEST_P(MonitorThroughALink, IsRefusedWithSeventyFour) {
    LinkedDecoy place;
    TapPort port;
    ASSERT_TRUE(port.ok());
    const PortSnapshot before = snapshot(port.held);
    const std::string link = place.link("tap");
    ASSERT_FALSE(link.empty());
    const Ran ran = runCli({"monitor", port.path, GetParam(), link, "--duration", "5"}, 20s);
    EXPECT_EQ(ran.exit, 74) << ran.err;
    EXPECT_LT(ran.seconds, 4.0) << "refused at once, not after the run";
    EXPECT_TRUE(contains(ran.err, "a symbolic link to somewhere outside its folder")) << ran.err;
    EXPECT_EQ(readFile(place.decoy), kDecoy);
    EXPECT_TRUE(isLink(link));
    EXPECT_EQ(snapshot(port.held), before);
}

INSTANTIATE_TEST_SUITE_P(Outputs, MonitorThroughALink,
                         ::testing::Values("--jsonl", "--csv", "--pcap"),
                         [](const auto& info) { return std::string(info.param + 2); });

// In a folder anyone may write to (/tmp), a link someone else made beside
// the output is not followed either.
TEST(HostileFiles, MonitorFollowsNoLinkAnotherUserMade) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a link owned by another user";
    Scratch scratch;
    TapPort port;
    ASSERT_TRUE(port.ok());
    const std::string beside = scratch.write("root-owned.log", kDecoy);
    const std::string link = scratch.file("tap.jsonl");
    ASSERT_EQ(::symlink("root-owned.log", link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
    const Ran ran = runCli({"monitor", port.path, "--jsonl", link, "--duration", "5"}, 20s);
    EXPECT_EQ(ran.exit, 74) << ran.err;
    EXPECT_TRUE(contains(ran.err, "a symbolic link made by another user")) << ran.err;
    EXPECT_EQ(readFile(beside), kDecoy);
}

// ---- FIFOs with no reader (row 4) -----------------------------------------

struct FifoCase {
    const char* name;
    std::vector<std::string> args; // FIFO stands for the FIFO's path, PORT for a tap port
    int exit;
};

class FifoWithNoReader : public ::testing::TestWithParam<FifoCase> {};

TEST_P(FifoWithNoReader, IsRefusedAtOnce) {
    Scratch scratch;
    Scratch outputs;
    TapPort port;
    ASSERT_TRUE(port.ok());
    const PortSnapshot before = snapshot(port.held);
    const std::string fifo = scratch.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> argv = {kCli};
    for (const std::string& arg : GetParam().args)
        argv.push_back(arg == "FIFO" ? fifo : arg == "PORT" ? port.path : arg);
    Started started = start(outputs.dir, argv);
    ASSERT_TRUE(started.ok);
    // Held in open() it would still be running, deaf to SIGTERM.
    const int exit = finish(started, 10s);
    if (exit < 0) started.child->signal(SIGKILL);
    EXPECT_EQ(exit, GetParam().exit) << readFile(started.err);
    EXPECT_TRUE(contains(readFile(started.err), "cannot write " + fifo + ": a FIFO with no reader"))
        << readFile(started.err);
    EXPECT_EQ(scratch.names(), std::vector<std::string>{"fifo"});
    EXPECT_EQ(snapshot(port.held), before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FifoWithNoReader,
    ::testing::Values(FifoCase{"MonitorJsonl", {"monitor", "PORT", "--jsonl", "FIFO"}, 74},
                      FifoCase{"MonitorCsv", {"monitor", "PORT", "--csv", "FIFO"}, 74},
                      FifoCase{"MonitorPcap", {"monitor", "PORT", "--pcap", "FIFO"}, 74},
                      FifoCase{"QualifyReport", {"--emulate", "qualify", "--report", "FIFO"}, 74},
                      FifoCase{"QualifyJson",
                               {"--emulate", "qualify", "--report", "/dev/null", "--json", "FIFO"},
                               74}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- monitor's failed writes (row 3) --------------------------------------

struct FullCase {
    const char* name;
    const char* option; // nullptr: standard output on /dev/full
};

class MonitorOnAFullDisk : public ::testing::TestWithParam<FullCase> {};

TEST_P(MonitorOnAFullDisk, EndsWithSeventyFourAtTheFirstWrite) {
    Scratch outputs;
    TapPort port;
    ASSERT_TRUE(port.ok());
    const PortSnapshot before = snapshot(port.held);
    std::vector<std::string> argv = {kCli, "monitor", port.path};
    if (GetParam().option != nullptr) argv.insert(argv.end(), {GetParam().option, "/dev/full"});
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    // No --duration: only the failed write can end the run.
    Started started = start(outputs.dir, argv, GetParam().option == nullptr ? full : -1);
    ::close(full);
    ASSERT_TRUE(started.ok);
    const int exit = finish(started, 10s);
    if (exit < 0) started.child->signal(SIGKILL);
    EXPECT_EQ(exit, 74) << readFile(started.err);
    EXPECT_TRUE(contains(readFile(started.err), "No space left on device"))
        << readFile(started.err);
    EXPECT_EQ(snapshot(port.held), before);
}

INSTANTIATE_TEST_SUITE_P(Outputs, MonitorOnAFullDisk,
                         ::testing::Values(FullCase{"Stdout", nullptr},
                                           FullCase{"Jsonl", "--jsonl"}, FullCase{"Csv", "--csv"},
                                           FullCase{"Pcap", "--pcap"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HostileFiles, MonitorEndsWhenItsReaderHasGone) {
    Scratch outputs;
    TapPort port;
    ASSERT_TRUE(port.ok());
    const PortSnapshot before = snapshot(port.held);
    std::array<int, 2> pipe{-1, -1};
    ASSERT_EQ(::pipe2(pipe.data(), O_CLOEXEC), 0);
    Started started = start(outputs.dir, {kCli, "monitor", port.path}, pipe[1]);
    ::close(pipe[1]);
    ASSERT_TRUE(started.ok);
    // As `| head -1` does: read one line, then go away.
    std::string first;
    char c = 0;
    while (::read(pipe[0], &c, 1) == 1 && c != '\n')
        first += c;
    EXPECT_TRUE(contains(first, "\"kind\":\"start\"")) << first;
    ::close(pipe[0]);
    // The next record meets the closed pipe.
    ASSERT_TRUE(port.send({0x20, 0x00, 0x20}));
    const int exit = finish(started, 10s);
    if (exit < 0) started.child->signal(SIGKILL);
    EXPECT_EQ(exit, 74) << "not running on, not ended by SIGPIPE; " << readFile(started.err);
    EXPECT_TRUE(contains(readFile(started.err), "Broken pipe")) << readFile(started.err);
    EXPECT_EQ(snapshot(port.held), before);
}

// ---- nothing made by a run that fails first; one path twice (row 12) ------

TEST(HostileFiles, ARunThatCannotStartLeavesNoFile) {
    Scratch scratch;
    const std::string missing = "/dev/deckhand-no-such-port";
    const Ran qualify = runCli({"qualify", missing, "--report", scratch.file("deck.html"), "--json",
                                scratch.file("deck.json")});
    EXPECT_EQ(qualify.exit, 2) << qualify.err;
    const Ran monitor = runCli({"monitor", missing, "--jsonl", scratch.file("tap.jsonl"), "--csv",
                                scratch.file("tap.csv"), "--pcap", scratch.file("tap.pcap")});
    EXPECT_EQ(monitor.exit, 2) << monitor.err;
    EXPECT_TRUE(scratch.names().empty()) << testing::PrintToString(scratch.names());
}

struct TwiceCase {
    const char* name;
    std::vector<std::string> args; // SAME stands for one path, SAME2 for another name of it
    const char* said;
};

class OnePathTwice : public ::testing::TestWithParam<TwiceCase> {};

TEST_P(OnePathTwice, IsRefusedBeforeAnythingIsTouched) {
    Scratch scratch;
    TapPort port;
    ASSERT_TRUE(port.ok());
    const PortSnapshot before = snapshot(port.held);
    ::mkdir(scratch.file("sub").c_str(), 0700);
    std::vector<std::string> args;
    for (const std::string& arg : GetParam().args)
        args.push_back(arg == "SAME"    ? scratch.file("same")
                       : arg == "SAME2" ? scratch.file("sub/../same")
                       : arg == "PORT"  ? port.path
                                        : arg);
    const Ran ran = runCli(args);
    EXPECT_EQ(ran.exit, 64) << ran.err;
    EXPECT_TRUE(contains(ran.err, GetParam().said)) << ran.err;
    EXPECT_EQ(scratch.names(), std::vector<std::string>{"sub"}) << "nothing made";
    EXPECT_EQ(snapshot(port.held), before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OnePathTwice,
    ::testing::Values(TwiceCase{"QualifyReportAndJson",
                                {"--emulate", "qualify", "--report", "SAME", "--json", "SAME"},
                                "--report and --json name the same file"},
                      TwiceCase{"QualifyThroughAnotherName",
                                {"--emulate", "qualify", "--report", "SAME", "--json", "SAME2"},
                                "--report and --json name the same file"},
                      TwiceCase{"MonitorJsonlAndCsv",
                                {"monitor", "PORT", "--jsonl", "SAME", "--csv", "SAME2"},
                                "--jsonl and --csv name the same file"},
                      TwiceCase{"MonitorCsvAndPcap",
                                {"monitor", "PORT", "--csv", "SAME", "--pcap", "SAME"},
                                "--csv and --pcap name the same file"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the same port twice (row 14) -----------------------------------------

TEST(HostileFiles, MonitorSaysTheSamePortWasGivenTwice) {
    Scratch scratch;
    TapPort port;
    ASSERT_TRUE(port.ok());
    const PortSnapshot before = snapshot(port.held);
    const std::string alias = scratch.file("deck-link");
    ASSERT_EQ(::symlink(port.path.c_str(), alias.c_str()), 0);
    for (const std::string& second : {port.path, alias}) {
        const Ran ran = runCli({"monitor", port.path, second, "--duration", "1"});
        EXPECT_EQ(ran.exit, 64) << second << ": " << ran.err;
        EXPECT_TRUE(contains(ran.err, "the same port given twice")) << ran.err;
        EXPECT_FALSE(contains(ran.err, "held by another program")) << ran.err;
        EXPECT_TRUE(ran.out.empty()) << ran.out;
    }
    EXPECT_EQ(snapshot(port.held), before);
}

// ---- bytes that sat in the port before (row 15) ---------------------------

TEST(HostileFiles, MonitorDropsWhatSatInThePortBeforeItOpened) {
    Scratch outputs;
    TapPort port;
    ASSERT_TRUE(port.ok());
    const PortSnapshot before = snapshot(port.held);
    // A stop command heard long before the watch began.
    ASSERT_TRUE(port.send({0x20, 0x00, 0x20}));
    std::this_thread::sleep_for(50ms);
    Started started = start(outputs.dir, {kCli, "monitor", port.path, "--duration", "2"});
    ASSERT_TRUE(started.ok);
    ASSERT_TRUE(waitFor([&] { return contains(readFile(started.out), "\"kind\":\"start\""); }))
        << readFile(started.err);
    // A play command heard while watching is reported.
    ASSERT_TRUE(port.send({0x20, 0x01, 0x21}));
    EXPECT_EQ(finish(started, 20s), 1)
        << "an unanswered command is flagged; " << readFile(started.err);
    std::vector<std::string> sent;
    for (const std::string& line : lines(readFile(started.out))) {
        const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(record.is_object()) << line;
        if (record.at("kind") != "start") sent.push_back(record.value("sent", std::string()));
    }
    EXPECT_EQ(sent, std::vector<std::string>{"20 01 21"}) << readFile(started.out);
    EXPECT_EQ(snapshot(port.held), before);
}

} // namespace
} // namespace deckhand::test::cli
