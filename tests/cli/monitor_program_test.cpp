// SPDX-License-Identifier: MIT
// deckhand-cli monitor on real pseudo-terminals standing in for tap ports,
// and the shipped dissector reading its capture with the real tshark.
#include "support/child_process.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace deckhand {
namespace {

using namespace std::chrono_literals;
using ByteVector = std::vector<uint8_t>;

const std::string kProgram = DECKHAND_CLI_BIN;
const std::string kDissector = DECKHAND_DISSECTOR;

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<nlohmann::json> jsonLines(const std::string& path) {
    std::vector<nlohmann::json> out;
    std::istringstream in(readFile(path));
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(nlohmann::json::parse(line, nullptr, false));
    return out;
}

struct Scratch {
    Scratch() {
        char name[] = "/tmp/deckhand-monitor-test-XXXXXX";
        dir = ::mkdtemp(name) != nullptr ? name : "/tmp";
    }
    ~Scratch() {
        const std::string command = "rm -rf '" + dir + "'";
        if (dir != "/tmp") (void)std::system(command.c_str());
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    std::string file(const std::string& name) const { return dir + "/" + name; }
    std::string dir;
};

// A pseudo-terminal standing in for a tap port: the test writes what the
// line carries into its master, the monitor reads the slave.
struct TapPty {
    TapPty() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0)
            slave = ::ptsname(master);
    }
    ~TapPty() {
        if (master >= 0) ::close(master);
    }
    TapPty(const TapPty&) = delete;
    TapPty& operator=(const TapPty&) = delete;
    void send(const ByteVector& bytes) const {
        ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    int master = -1;
    std::string slave;
};

struct Monitor {
    test::ChildProcess child;
    std::string err;
    bool ok = false;
};

// Where the test may, the monitor runs at a real-time priority, so that a
// busy machine does not move its stamps by milliseconds.
std::vector<std::string> realTimePrefix() {
    static const bool allowed = std::system("/usr/bin/chrt -f 20 /bin/true >/dev/null 2>&1") == 0;
    if (allowed) return {"/usr/bin/chrt", "-f", "20"};
    return {};
}

void startMonitor(Monitor& m, const Scratch& scratch, const std::vector<std::string>& args) {
    m.err = scratch.file("stderr");
    const int out =
        ::open(scratch.file("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = ::open(m.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    test::ChildProcess::Options options;
    options.argv = realTimePrefix();
    options.argv.insert(options.argv.end(), {kProgram, "monitor"});
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.out = out;
    options.err = err;
    options.defaultSignals = {SIGINT, SIGTERM};
    m.ok = out >= 0 && err >= 0 && m.child.start(options);
    if (out >= 0) ::close(out);
    if (err >= 0) ::close(err);
}

// Waits (bounded) for the monitor's first record: its ports are set up then.
bool waitForStart(const std::string& jsonl) {
    for (int i = 0; i < 200; ++i) {
        if (readFile(jsonl).find('\n') != std::string::npos) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

int stopMonitor(Monitor& m) {
    m.child.signal(SIGINT);
    const test::Ending ending = m.child.wait(std::chrono::minutes(1));
    if (!ending.ended) return -1;
    return WIFEXITED(ending.status) ? WEXITSTATUS(ending.status) : 128 + WTERMSIG(ending.status);
}

std::vector<std::string> flagsOf(const nlohmann::json& record) {
    return record.value("flags", std::vector<std::string>{});
}

// The flags less the two a slow writer in this test can cause by itself.
std::vector<std::string> faultFlags(const nlohmann::json& record) {
    std::vector<std::string> flags;
    for (const std::string& flag : flagsOf(record))
        if (flag != "over_budget" && flag != "no_reply_10ms") flags.push_back(flag);
    return flags;
}

TEST(MonitorProgram, TwoTapPortsPairFlagAndPutTheSettingsBack) {
    TapPty commands;
    TapPty replies;
    ASSERT_FALSE(commands.slave.empty());
    ASSERT_FALSE(replies.slave.empty());
    const int held = ::open(commands.slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    struct termios before {};
    ASSERT_EQ(::tcgetattr(held, &before), 0);

    Scratch scratch;
    const std::string jsonl = scratch.file("tap.jsonl");
    const std::string csv = scratch.file("tap.csv");
    Monitor m;
    startMonitor(m, scratch, {commands.slave, replies.slave, "--jsonl", jsonl, "--csv", csv});
    ASSERT_TRUE(m.ok);
    ASSERT_TRUE(waitForStart(jsonl)) << readFile(m.err);

    commands.send({0x61, 0x0C, 0x01, 0x6E});
    std::this_thread::sleep_for(3ms);
    replies.send({0x74, 0x04, 0x02, 0x01, 0x00, 0x00, 0x7B});
    std::this_thread::sleep_for(30ms);
    commands.send({0x44, 0x05, 0xFF, 0x00, 0x00, 0x00, 0x48}); // a data 0xFF
    replies.send({0x10, 0x01, 0x11});
    std::this_thread::sleep_for(30ms);
    commands.send({0x20, 0x01, 0x22}); // a wrong checksum
    replies.send({0x11, 0x12, 0x04, 0x27});
    std::this_thread::sleep_for(30ms);
    replies.send({0xF0});
    commands.send({0x20, 0x00, 0x20});
    std::this_thread::sleep_for(15ms);
    replies.send({0x10, 0x01, 0x11});
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(stopMonitor(m), 1) << "something was flagged; " << readFile(m.err);

    struct termios after {};
    ASSERT_EQ(::tcgetattr(held, &after), 0);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
    ::close(held);

    const auto records = jsonLines(jsonl);
    ASSERT_EQ(records.size(), 6U) << readFile(jsonl);
    EXPECT_EQ(records[0]["kind"], "start");
    EXPECT_EQ(records[0]["ports"][0]["direction"], "controller");
    EXPECT_EQ(records[0]["ports"][1]["direction"], "device");

    EXPECT_EQ(records[1]["kind"], "exchange");
    EXPECT_EQ(records[1]["direction"], "both");
    EXPECT_EQ(records[1]["origin"], "tap");
    EXPECT_EQ(records[1]["decoded"], "LTC 00:00:01:02");
    EXPECT_GT(records[1]["latency_us"].get<int64_t>(), 0);
    EXPECT_TRUE(faultFlags(records[1]).empty()) << records[1];

    EXPECT_EQ(records[2]["sent"], "44 05 ff 00 00 00 48");
    EXPECT_EQ(records[2]["outcome"], "ack");
    EXPECT_TRUE(faultFlags(records[2]).empty()) << records[2];

    EXPECT_EQ(records[3]["outcome"], "nak");
    EXPECT_EQ(faultFlags(records[3]), std::vector<std::string>{"bad_checksum"});

    EXPECT_EQ(records[4]["kind"], "stray");
    EXPECT_EQ(records[4]["bytes"], "f0");
    EXPECT_EQ(records[4]["direction"], "device");

    EXPECT_EQ(records[5]["command"], "Stop");
    const auto late = flagsOf(records[5]);
    EXPECT_NE(std::find(late.begin(), late.end(), "over_budget"), late.end()) << records[5];
    EXPECT_TRUE(records[5]["over_budget"].get<bool>());

    const std::string table = readFile(csv);
    EXPECT_NE(table.find(",kind,direction,latency_us,latency_last_us,flags\n"), std::string::npos);
    EXPECT_NE(table.find(",exchange,both,"), std::string::npos) << table;
}

// One merged port: the first byte says who sent each message.
struct MergedRun {
    Scratch scratch;
    std::string jsonl = scratch.file("merged.jsonl");
    std::string pcap = scratch.file("merged.pcap");
    int exit = -1;
    std::string err;
};

void runMerged(MergedRun& run) {
    TapPty line;
    ASSERT_FALSE(line.slave.empty());
    Monitor m;
    startMonitor(m, run.scratch, {line.slave, "--jsonl", run.jsonl, "--pcap", run.pcap});
    ASSERT_TRUE(m.ok);
    ASSERT_TRUE(waitForStart(run.jsonl)) << readFile(m.err);
    line.send({0x61, 0x0C, 0x01, 0x6E, 0x74, 0x04, 0x02, 0x01, 0x00, 0x00, 0x7B});
    std::this_thread::sleep_for(30ms);
    line.send({0x20, 0x01, 0x21});
    std::this_thread::sleep_for(2ms);
    line.send({0x10, 0x01, 0x11});
    std::this_thread::sleep_for(100ms);
    run.exit = stopMonitor(m);
    run.err = readFile(m.err);
}

TEST(MonitorProgram, OneMergedPortTellsTheDirectionByTheFirstByte) {
    MergedRun run;
    runMerged(run);
    const auto records = jsonLines(run.jsonl);
    ASSERT_EQ(records.size(), 3U) << readFile(run.jsonl);
    // Nothing amiss, unless this test's own writes came late.
    const bool late = !flagsOf(records[1]).empty() || !flagsOf(records[2]).empty();
    EXPECT_EQ(run.exit, late ? 1 : 0) << run.err;
    EXPECT_TRUE(faultFlags(records[1]).empty()) << records[1];
    EXPECT_TRUE(faultFlags(records[2]).empty()) << records[2];
    EXPECT_EQ(records[0]["ports"][0]["direction"], "both");
    EXPECT_EQ(records[1]["command"], "Current Time Sense (LTC)") << records[1];
    EXPECT_EQ(records[1]["timecode"], "00:00:01:02");
    EXPECT_EQ(records[2]["command"], "Play");
    EXPECT_EQ(records[2]["outcome"], "ack");
}

TEST(MonitorProgram, TsharkWithTheDissectorNamesCommandsAndDecodesTheTimeCode) {
    if (std::system("command -v tshark >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tshark is not installed (apt-get install tshark)";
    MergedRun run;
    runMerged(run);
    ASSERT_NE(run.exit, 2) << run.err;
    const std::string listing = run.scratch.file("tshark.txt");
    const std::string command =
        "tshark -X lua_script:'" + kDissector + "' -r '" + run.pcap + "' > '" + listing + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << readFile(listing);
    const std::string text = readFile(listing);
    EXPECT_NE(text.find("Current Time Sense"), std::string::npos) << text;
    EXPECT_NE(text.find("LTC Time Data 00:00:01:02"), std::string::npos) << text;
    EXPECT_NE(text.find("Play"), std::string::npos) << text;
    EXPECT_NE(text.find("stamp uncertainty"), std::string::npos) << text;
}

TEST(MonitorProgram, APortThatGoesAwayEndsWithARecordAndExitTwo) {
    auto line = std::make_unique<TapPty>();
    ASSERT_FALSE(line->slave.empty());
    Scratch scratch;
    const std::string jsonl = scratch.file("gone.jsonl");
    Monitor m;
    startMonitor(m, scratch, {line->slave, "--jsonl", jsonl});
    ASSERT_TRUE(m.ok);
    ASSERT_TRUE(waitForStart(jsonl)) << readFile(m.err);
    line->send({0x20, 0x01, 0x21});
    std::this_thread::sleep_for(50ms);
    line.reset(); // the adapter unplugged
    const test::Ending ending = m.child.wait(std::chrono::minutes(1));
    ASSERT_TRUE(ending.ended);
    EXPECT_EQ(WEXITSTATUS(ending.status), 2) << readFile(m.err);
    const auto records = jsonLines(jsonl);
    ASSERT_EQ(records.size(), 3U) << readFile(jsonl);
    EXPECT_EQ(records[1]["kind"], "port gone");
    EXPECT_EQ(records[2]["kind"], "command");
    EXPECT_EQ(records[2]["sent"], "20 01 21");
}

TEST(MonitorProgram, AMissingPortIsExitTwoAndThreePortsAreUsage) {
    Scratch scratch;
    Monitor missing;
    startMonitor(missing, scratch, {"/dev/deckhand-no-such-port", "--duration", "1"});
    ASSERT_TRUE(missing.ok);
    const test::Ending ended = missing.child.wait(std::chrono::minutes(1));
    ASSERT_TRUE(ended.ended);
    EXPECT_EQ(WEXITSTATUS(ended.status), 2);
    EXPECT_NE(readFile(missing.err).find("cannot use /dev/deckhand-no-such-port"),
              std::string::npos);

    Monitor three;
    startMonitor(three, scratch, {"/dev/null", "/dev/null", "/dev/null"});
    ASSERT_TRUE(three.ok);
    const test::Ending usage = three.child.wait(std::chrono::minutes(1));
    ASSERT_TRUE(usage.ended);
    EXPECT_EQ(WEXITSTATUS(usage.status), 64);
}

} // namespace
} // namespace deckhand
