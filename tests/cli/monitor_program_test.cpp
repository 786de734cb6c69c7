// SPDX-License-Identifier: MIT
// deckhand-cli monitor on real pseudo-terminals standing in for tap ports,
// and the shipped dissector reading its capture with the real tshark.
#include "support/child_process.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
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
#include <tuple>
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

// The flags less those a slow writer in this test can cause by itself: two
// late ones, and a guess where one read brought two commands (the monitor
// cannot tell them apart by time and pairs them in order).
std::vector<std::string> faultFlags(const nlohmann::json& record) {
    std::vector<std::string> flags;
    for (const std::string& flag : flagsOf(record))
        if (flag != "over_budget" && flag != "no_reply_10ms" && flag != "guess")
            flags.push_back(flag);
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
    // Its time as every record has it ("2027-01-05T04:36:07.123Z"), not after the first event's.
    const std::string started = records[0].value("time", "");
    ASSERT_EQ(started.size(), 24U) << records[0];
    EXPECT_EQ(started.back(), 'Z');
    EXPECT_LE(started, records[1].value("time", "")) << records[1];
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

namespace deckhand {
namespace {

// One piece of what the line carries: bytes from one side, then a pause.
struct Written {
    bool fromDevice = false;
    ByteVector bytes;
    std::chrono::microseconds after{0};
};

ByteVector sealed(ByteVector bytes) {
    uint8_t sum = 0;
    for (const uint8_t b : bytes)
        sum = static_cast<uint8_t>(sum + b);
    bytes.push_back(sum);
    return bytes;
}

// Six clean exchanges of several kinds, each reply 2 ms after its command.
constexpr auto kWrittenLatency = 2ms;
const std::vector<std::pair<ByteVector, ByteVector>> kSix = {
    {{0x20, 0x00, 0x20}, {0x10, 0x01, 0x11}},
    {{0x20, 0x01, 0x21}, {0x10, 0x01, 0x11}},
    {{0x00, 0x11, 0x11}, sealed({0x12, 0x11, 0x20, 0x20})},
    {{0x61, 0x0C, 0x01, 0x6E}, sealed({0x74, 0x04, 0x02, 0x01, 0x00, 0x00})},
    {sealed({0x61, 0x20, 0x03}), sealed({0x73, 0x20, 0x00, 0x01, 0x00})},
    {{0x20, 0x00, 0x20}, {0x10, 0x01, 0x11}},
};

struct DamageCase {
    const char* name;
    std::vector<Written> damage; // then 30 ms of silence and the six
};

const DamageCase kDamage[] = {
    {"NoiseByte", {{false, {0x61}}}},
    {"FirstBytesOfALongerMessage", {{false, {0x24, 0x31}}}},
    {"ShortReplyThenSilence",
     {{false, {0x61, 0x0C, 0x01, 0x6E}, 2000us}, {true, {0x74, 0x04, 0x12}}}},
    {"ControllersNak", {{false, {0x11, 0x12, 0x01, 0x24}}}},
    {"ControllersAck", {{false, {0x10, 0x01, 0x11}}}},
    {"ReplyWithNoCommand", {{true, {0x10, 0x01, 0x11}}}},
    {"CommandWithNoReply", {{false, {0x20, 0x01, 0x21}}}},
};

// What the monitor records on two tap ports or one merged port when the
// damage, then the six, are written to it.
std::vector<nlohmann::json> watchDamage(const DamageCase& c, bool merged) {
    TapPty commands;
    TapPty replies;
    Scratch scratch;
    const std::string jsonl = scratch.file("damage.jsonl");
    Monitor m;
    std::vector<std::string> args = {commands.slave};
    if (!merged) args.push_back(replies.slave);
    args.insert(args.end(), {"--jsonl", jsonl});
    startMonitor(m, scratch, args);
    EXPECT_TRUE(m.ok);
    if (!m.ok || !waitForStart(jsonl)) return {};
    auto write = [&](bool fromDevice, const ByteVector& bytes) {
        (fromDevice && !merged ? replies : commands).send(bytes);
    };
    for (const Written& w : c.damage) {
        write(w.fromDevice, w.bytes);
        std::this_thread::sleep_for(w.after);
    }
    std::this_thread::sleep_for(30ms);
    for (const auto& [command, reply] : kSix) {
        write(false, command);
        std::this_thread::sleep_for(kWrittenLatency);
        write(true, reply);
        std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_NE(stopMonitor(m), -1);
    std::vector<nlohmann::json> records;
    for (const auto& record : jsonLines(jsonl))
        if (record.value("kind", "") != "start") records.push_back(record);
    return records;
}

std::string spaced(const ByteVector& bytes) {
    std::string text;
    for (const uint8_t b : bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x", b);
        text += (text.empty() ? "" : " ") + std::string(hex);
    }
    return text;
}

class MonitorDamage : public ::testing::TestWithParam<std::tuple<DamageCase, bool>> {};

// After any damage the next six exchanges pair cleanly, with latencies near
// the written 2 ms; the damage itself is reported, flagged, before them.
TEST_P(MonitorDamage, TheNextSixExchangesPairCleanly) {
    const auto& [c, merged] = GetParam();
    const auto records = watchDamage(c, merged);
    ASSERT_GE(records.size(), kSix.size());
    std::string all;
    for (const auto& r : records)
        all += r.dump() + "\n";
    SCOPED_TRACE(all);
    const size_t first = records.size() - kSix.size();
    for (size_t i = 0; i < first; ++i)
        EXPECT_FALSE(flagsOf(records[i]).empty()) << "the damage is flagged: " << records[i];
    std::vector<int64_t> latencies;
    for (size_t i = 0; i < kSix.size(); ++i) {
        const nlohmann::json& r = records[first + i];
        EXPECT_EQ(r["kind"], "exchange");
        EXPECT_EQ(r["sent"], spaced(kSix[i].first));
        EXPECT_EQ(r["reply"], spaced(kSix[i].second));
        EXPECT_TRUE(faultFlags(r).empty()) << r;
        const int64_t latency = r.value("latency_us", int64_t{-1});
        // Never negative. Zero only where one read brought the command's end
        // and the whole reply (a merged port stamps by the read; a busy
        // machine may leave both in it).
        EXPECT_GE(latency, 0) << r;
        if (!merged || r.value("latency_last_us", int64_t{-1}) != 0) {
            EXPECT_GT(latency, 0) << r;
        }
        latencies.push_back(latency);
    }
    // Near the written 2 ms: the typical one within a few ms of it (a pseudo-
    // terminal and a loaded machine add some).
    std::sort(latencies.begin(), latencies.end());
    const int64_t median = latencies[latencies.size() / 2];
    EXPECT_GE(median, 1500);
    EXPECT_LE(median, 6000);
}

INSTANTIATE_TEST_SUITE_P(Damage, MonitorDamage,
                         ::testing::Combine(::testing::ValuesIn(kDamage), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<DamageCase, bool>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "OnOneMergedPort" : "OnTwoPorts");
                         });

} // namespace
} // namespace deckhand
