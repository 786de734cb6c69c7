// SPDX-License-Identifier: MIT
// deckhand-cli driving the emulated deck while deckhand-cli monitor watches
// the line through the emulator's tap links: every message once, paired
// right, in order, timed, and each fault flagged; on two ports and on one.
#include "protocol/command_set.h"
#include "support/child_process.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <set>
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
const std::string kEmulator = DECKHAND_EMULATOR_BIN;

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<nlohmann::json> jsonLines(const std::string& text) {
    std::vector<nlohmann::json> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] == '{')
            out.push_back(nlohmann::json::parse(line, nullptr, false));
    return out;
}

struct Scratch {
    Scratch() {
        char name[] = "/tmp/deckhand-tap-test-XXXXXX";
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

struct PtyPair {
    PtyPair() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0)
            slave = ::ptsname(master);
    }
    ~PtyPair() {
        if (master >= 0) ::close(master);
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;
    int master = -1;
    std::string slave;
};

// A stamp is taken when a read completes, and on a busy machine the
// scheduler can hold a reader back for milliseconds. Where the test may,
// the deck and the monitor run at a real-time priority, so that the
// latencies measured are the line's own.
std::vector<std::string> realTimePrefix() {
    static const bool allowed = std::system("/usr/bin/chrt -f 20 /bin/true >/dev/null 2>&1") == 0;
    if (allowed) return {"/usr/bin/chrt", "-f", "20"};
    return {};
}

bool exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

// The emulator program with its two tap links, for one run of the deck
// (its fault options are fixed for the run).
class TappedDeck {
public:
    TappedDeck(const Scratch& scratch, const std::string& name,
               const std::vector<std::string>& faults)
        : link(scratch.file(name + "-deck")), commandTap(scratch.file(name + "-cmd")),
          replyTap(scratch.file(name + "-reply")) {
        test::ChildProcess::Options options;
        options.argv = realTimePrefix();
        options.argv.insert(options.argv.end(), {kEmulator, "--link", link, "--tap-links",
                                                 commandTap + "," + replyTap});
        options.argv.insert(options.argv.end(), faults.begin(), faults.end());
        options.out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        options.defaultSignals = {SIGINT, SIGTERM};
        m_started = m_child.start(options);
        if (options.out >= 0) ::close(options.out);
        for (int i = 0; m_started && i < 200 && !ok(); ++i)
            std::this_thread::sleep_for(25ms);
    }
    ~TappedDeck() {
        m_child.signal(SIGTERM);
        m_child.wait(std::chrono::seconds(10));
    }
    TappedDeck(const TappedDeck&) = delete;
    TappedDeck& operator=(const TappedDeck&) = delete;
    bool ok() const { return exists(link) && exists(commandTap) && exists(replyTap); }

    std::string link;
    std::string commandTap;
    std::string replyTap;

private:
    test::ChildProcess m_child;
    bool m_started = false;
};

// One merged tap port: both tap links copied, as they are read, onto one
// pseudo-terminal, as a Y cable into one receiver would carry them.
class MergedTap {
public:
    MergedTap(const std::string& commandTap, const std::string& replyTap) {
        m_in[0] = ::open(commandTap.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
        m_in[1] = ::open(replyTap.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
        m_thread = std::thread([this] { copy(); });
    }
    ~MergedTap() {
        m_stop = true;
        m_thread.join();
        for (const int fd : m_in)
            if (fd >= 0) ::close(fd);
    }
    MergedTap(const MergedTap&) = delete;
    MergedTap& operator=(const MergedTap&) = delete;
    bool ok() const { return m_in[0] >= 0 && m_in[1] >= 0 && !m_out.slave.empty(); }
    const std::string& path() const { return m_out.slave; }

private:
    void copy() {
        // As the deck and the monitor, where allowed (see realTimePrefix).
        sched_param param{};
        param.sched_priority = 20;
        (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
        while (!m_stop) {
            pollfd fds[2] = {{m_in[0], POLLIN, 0}, {m_in[1], POLLIN, 0}};
            if (::poll(fds, 2, 20) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if ((fds[i].revents & POLLIN) == 0) continue;
                uint8_t buffer[256];
                const ssize_t n = ::read(m_in[i], buffer, sizeof buffer);
                if (n > 0) (void)::write(m_out.master, buffer, static_cast<size_t>(n));
            }
        }
    }

    int m_in[2] = {-1, -1};
    PtyPair m_out;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct Ran {
    int exit = -1;
    std::string out;
    std::string err;
};

Ran runCli(const Scratch& scratch, const std::vector<std::string>& args) {
    static int serial = 0;
    ++serial;
    const std::string outPath = scratch.file("out" + std::to_string(serial));
    const std::string errPath = scratch.file("err" + std::to_string(serial));
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    test::ChildProcess child;
    test::ChildProcess::Options options;
    options.argv = {kProgram};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.out = out;
    options.err = err;
    options.defaultSignals = {SIGINT, SIGTERM};
    Ran ran;
    if (out >= 0 && err >= 0 && child.start(options)) {
        const test::Ending ending = child.wait(std::chrono::minutes(1));
        if (ending.ended && WIFEXITED(ending.status)) ran.exit = WEXITSTATUS(ending.status);
    }
    if (out >= 0) ::close(out);
    if (err >= 0) ::close(err);
    ran.out = readFile(outPath);
    ran.err = readFile(errPath);
    return ran;
}

// What the controller saw of one exchange, and what the monitor must say of it.
struct Expected {
    std::string sent;
    std::string reply; // empty: none came
    std::vector<std::string> flags;
    int64_t latencyUs = -1; // the deck's configured reply time, where one was set
};

std::vector<std::string> flagsOf(const nlohmann::json& record) {
    return record.value("flags", std::vector<std::string>{});
}

bool has(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::vector<Expected> fromJson(const std::string& out, const std::vector<std::string>& flags = {},
                               int64_t latencyUs = -1) {
    std::vector<Expected> expected;
    for (const auto& record : jsonLines(out))
        expected.push_back({record["sent"], record["reply"], flags, latencyUs});
    return expected;
}

// One run of the deck: its fault options and what deckhand-cli does to it.
struct Step {
    const char* name;
    std::vector<std::string> faults;
    // Drives the deck on `port`; returns what the monitor must record.
    std::vector<Expected> (*drive)(const Scratch& scratch, const std::string& port);
};

std::vector<Expected> pollAndScript(const Scratch& scratch, const std::string& port) {
    std::vector<Expected> expected;
    const Ran poll = runCli(scratch, {"poll", port, "--count", "6", "--period", "0.02"});
    EXPECT_EQ(poll.exit, 0) << poll.err;
    expected = fromJson(poll.out);
    EXPECT_EQ(expected.size(), 6U) << poll.out;

    const std::string script = scratch.file("transport.yaml");
    std::ofstream(script) << "steps:\n"
                             "  - send: play\n"
                             "    expect: ack\n"
                             "  - send: ff\n"
                             "    expect: ack\n"
                             "  - send: \"20 7f\"\n"
                             "    expect: nak\n"
                             "  - send: stop\n"
                             "    expect: ack\n";
    const Ran run = runCli(scratch, {"run", port, script});
    EXPECT_EQ(run.exit, 0) << run.out << run.err;
    expected.push_back({"20 01 21", "10 01 11", {}});
    expected.push_back({"20 10 30", "10 01 11", {}});
    expected.push_back({"20 7f 9f", "11 12 01 24", {}});
    expected.push_back({"20 00 20", "10 01 11", {}});
    return expected;
}

std::vector<Expected> badChecksum(const Scratch& scratch, const std::string& port) {
    const Ran ran = runCli(scratch, {"send", port, "ltc", "--json"});
    return fromJson(ran.out, {"bad_checksum"});
}

std::vector<Expected> silent(const Scratch& scratch, const std::string& port) {
    const Ran ran = runCli(scratch, {"send", port, "play", "--json"});
    EXPECT_EQ(ran.exit, 1) << ran.out;
    // The monitor gives up on the command half a second after it.
    std::this_thread::sleep_for(800ms);
    return fromJson(ran.out, {"no_reply_10ms", "no_reply"});
}

std::vector<Expected> lateReply(const Scratch& scratch, const std::string& port) {
    const Ran ran = runCli(scratch, {"poll", port, "--count", "5", "--period", "0.05"});
    EXPECT_EQ(ran.exit, 0) << ran.err;
    return fromJson(ran.out, {"over_budget", "no_reply_10ms"}, 20'000);
}

const Step kSteps[] = {
    {"healthy", {}, pollAndScript},
    {"bad-checksum", {"--bad-checksum"}, badChecksum},
    {"silent", {"--silent"}, silent},
    {"late", {"--latency-us", "20000"}, lateReply},
};

int64_t median(std::vector<int64_t> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The flags a late byte alone can cause: on a loaded machine a pseudo-
// terminal hands bytes on from a kernel worker that may itself wait. A
// monitor held back so long that one read brings several commands, and the
// next their replies, cannot tell them apart by time: it pairs them in order
// and says each is a guess.
bool timingFlag(const std::string& flag) {
    return flag == "over_budget" || flag == "no_reply_10ms" || flag == "guess";
}

void checkRecords(const std::vector<nlohmann::json>& all, const std::vector<Expected>& expected) {
    std::vector<nlohmann::json> records;
    for (const auto& record : all)
        if (record.value("kind", "") != "start") records.push_back(record);
    ASSERT_EQ(records.size(), expected.size());
    std::vector<int64_t> healthy;
    std::vector<int64_t> configured;
    int64_t configuredUs = -1;
    for (size_t i = 0; i < records.size(); ++i) {
        const nlohmann::json& r = records[i];
        const Expected& e = expected[i];
        SCOPED_TRACE("record " + std::to_string(i) + ": " + r.dump());
        EXPECT_EQ(r["sent"], e.sent);
        EXPECT_EQ(r["reply"], e.reply);
        EXPECT_EQ(r["kind"], e.reply.empty() ? "command" : "exchange");
        const auto flags = flagsOf(r);
        for (const std::string& flag : e.flags)
            EXPECT_TRUE(has(flags, flag)) << "missing " << flag;
        for (const std::string& flag : flags)
            EXPECT_TRUE(has(e.flags, flag) || timingFlag(flag)) << "unexpected " << flag;
        if (e.reply.empty()) continue;
        if (e.latencyUs >= 0) {
            configured.push_back(r["latency_us"].get<int64_t>());
            configuredUs = e.latencyUs;
        } else if (e.flags.empty()) {
            healthy.push_back(r["latency_us"].get<int64_t>());
        }
    }
    // The deck answers at once, or after its configured time: the typical
    // exchange within 2 ms of that.
    if (!healthy.empty()) {
        EXPECT_LT(median(healthy), 2000);
    }
    if (!configured.empty()) {
        EXPECT_NEAR(static_cast<double>(median(configured)), static_cast<double>(configuredUs),
                    2000.0);
    }
}

// Each step on a deck of its own, watched by a monitor of its own on two
// tap ports or on one merged port.
void watchEachStep(bool merged) {
    Scratch scratch;
    for (const Step& step : kSteps) {
        SCOPED_TRACE(step.name);
        TappedDeck deck(scratch, step.name, step.faults);
        ASSERT_TRUE(deck.ok());
        std::unique_ptr<MergedTap> merger;
        std::vector<std::string> ports = {deck.commandTap, deck.replyTap};
        if (merged) {
            merger = std::make_unique<MergedTap>(deck.commandTap, deck.replyTap);
            ASSERT_TRUE(merger->ok());
            ports = {merger->path()};
        }
        const std::string jsonl = scratch.file(std::string(step.name) + ".jsonl");
        const std::string errPath = scratch.file(std::string(step.name) + ".err");
        test::ChildProcess monitor;
        test::ChildProcess::Options options;
        options.argv = realTimePrefix();
        options.argv.insert(options.argv.end(), {kProgram, "monitor"});
        options.argv.insert(options.argv.end(), ports.begin(), ports.end());
        options.argv.insert(options.argv.end(), {"--jsonl", jsonl});
        options.defaultSignals = {SIGINT, SIGTERM};
        options.err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_TRUE(monitor.start(options));
        ::close(options.err);
        bool started = false;
        for (int i = 0; i < 200 && !started; ++i) {
            started = readFile(jsonl).find('\n') != std::string::npos;
            if (!started) std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(started) << readFile(errPath);

        const std::vector<Expected> expected = step.drive(scratch, deck.link);
        std::this_thread::sleep_for(200ms);
        monitor.signal(SIGINT);
        const test::Ending ending = monitor.wait(std::chrono::minutes(1));
        ASSERT_TRUE(ending.ended);
        const auto records = jsonLines(readFile(jsonl));
        const bool flagged = std::any_of(records.begin(), records.end(),
                                         [](const auto& r) { return !flagsOf(r).empty(); });
        EXPECT_TRUE(flagged || step.faults.empty());
        EXPECT_EQ(WEXITSTATUS(ending.status), flagged ? 1 : 0) << readFile(errPath);
        checkRecords(records, expected);
    }
}

TEST(MonitorAcceptance, TwoTapLinksRecordEveryExchangeOncePairedTimedAndFlagged) {
    watchEachStep(false);
}

TEST(MonitorAcceptance, OneMergedTapPortDoesTheSame) {
    watchEachStep(true);
}

} // namespace
} // namespace deckhand

namespace deckhand {
namespace {

// A row's message with data that picks the row out (as tshark must name it).
std::vector<uint8_t> rowMessage(const CommandRow& row) {
    std::vector<uint8_t> data(static_cast<size_t>(row.dataCount()), 0x00);
    if (row.data == CommandData::Fixed) data[0] = row.fixed;
    if (row.data == CommandData::Count) data[0] = 0x04;
    return buildMessage(row.cmd1, row.cmd2, data);
}

std::string hexText(const std::vector<uint8_t>& bytes) {
    std::string text;
    for (const uint8_t b : bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x", b);
        text += (text.empty() ? "" : " ") + std::string(hex);
    }
    return text;
}

std::string shellRun(const std::string& command, const std::string& out) {
    const int rc = std::system((command + " > '" + out + "' 2>/dev/null").c_str());
    EXPECT_EQ(rc, 0) << command;
    return readFile(out);
}

// Every row of the command set sent by deckhand-cli send to the emulated
// deck, watched through its tap links: each exchange paired as the
// controller saw it, every latency positive, the capture in strict time
// order, and tshark naming every command and every reply.
TEST(MonitorAcceptance, EveryCommandOfTheCommandSetThroughTheTapLinks) {
    Scratch scratch;
    TappedDeck deck(scratch, "all", {});
    ASSERT_TRUE(deck.ok());
    const std::string jsonl = scratch.file("all.jsonl");
    const std::string pcap = scratch.file("all.pcap");
    const std::string errPath = scratch.file("all.err");
    test::ChildProcess monitor;
    test::ChildProcess::Options options;
    options.argv = realTimePrefix();
    options.argv.insert(options.argv.end(), {kProgram, "monitor", deck.commandTap, deck.replyTap,
                                             "--jsonl", jsonl, "--pcap", pcap});
    options.defaultSignals = {SIGINT, SIGTERM};
    options.err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_TRUE(monitor.start(options));
    ::close(options.err);
    bool started = false;
    for (int i = 0; i < 200 && !started; ++i) {
        started = readFile(jsonl).find('\n') != std::string::npos;
        if (!started) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(started) << readFile(errPath);

    // What the controller saw, for the rows a controller sends.
    std::vector<std::pair<std::string, std::string>> seen;
    std::vector<std::string> titles;
    for (const CommandRow& row : commandSet()) {
        const std::string sent = hexText(rowMessage(row));
        const Ran ran = runCli(scratch, {"send", deck.link, sent, "--json"});
        if (row.reply == ReplyExpected::None) continue; // the deck's own replies
        const auto out = jsonLines(ran.out);
        ASSERT_EQ(out.size(), 1U) << row.title << ": " << ran.out << ran.err;
        EXPECT_EQ(out[0]["sent"], sent);
        seen.emplace_back(sent, out[0]["reply"].get<std::string>());
        titles.emplace_back(row.title);
    }
    std::this_thread::sleep_for(700ms);
    monitor.signal(SIGINT);
    ASSERT_TRUE(monitor.wait(std::chrono::minutes(1)).ended);

    std::map<std::string, std::vector<std::string>> paired; // sent: replies, in order
    size_t exchanges = 0;
    size_t zero = 0;
    for (const auto& r : jsonLines(readFile(jsonl))) {
        if (r.value("kind", "") != "exchange") continue;
        ++exchanges;
        // Never negative. Zero only where one wake of a monitor held off the
        // processor read the command's end and the reply together, which a
        // loaded machine does now and then; most must be measured apart.
        EXPECT_GE(r["latency_us"].get<int64_t>(), 0) << r;
        if (r["latency_us"].get<int64_t>() == 0) ++zero;
        paired[r["sent"].get<std::string>()].push_back(r["reply"].get<std::string>());
    }
    EXPECT_EQ(exchanges, seen.size()) << readFile(jsonl);
    EXPECT_LT(zero * 4, exchanges) << zero << " of " << exchanges << " exchanges at latency 0";
    std::map<std::string, size_t> used;
    for (const auto& [sent, reply] : seen) {
        const auto& replies = paired[sent];
        const size_t at = used[sent]++;
        ASSERT_LT(at, replies.size()) << sent << " was not paired";
        EXPECT_EQ(replies[at], reply) << sent;
    }

    const std::string order = shellRun("capinfos -o '" + pcap + "'", scratch.file("capinfos"));
    const size_t strict = order.find("Strict time order:");
    ASSERT_NE(strict, std::string::npos) << order;
    EXPECT_NE(order.substr(strict, order.find('\n', strict) - strict).find("True"),
              std::string::npos)
        << order;

    const std::string fields = shellRun(
        "tshark -X lua_script:'" + std::string(DECKHAND_DISSECTOR) + "' -r '" + pcap +
            "' -T fields -E separator='|' -e deckhand9pin.command -e deckhand9pin.reply_kind "
            "-e deckhand9pin.reply_to",
        scratch.file("tshark"));
    std::set<std::string> commands;
    size_t replies = 0;
    std::istringstream in(fields);
    for (std::string line; std::getline(in, line);) {
        const size_t bar = line.find('|');
        const std::string command = line.substr(0, bar);
        const std::string rest = line.substr(bar + 1);
        const std::string kind = rest.substr(0, rest.find('|'));
        const std::string replyTo = rest.substr(rest.find('|') + 1);
        if (!command.empty()) commands.insert(command);
        if (kind.empty()) continue;
        EXPECT_NE(kind, "unknown") << line;
        if (!replyTo.empty()) ++replies;
    }
    EXPECT_EQ(replies, seen.size());
    for (const std::string& title : titles)
        EXPECT_EQ(commands.count(title), 1U) << title << " is not named";
}

} // namespace
} // namespace deckhand
