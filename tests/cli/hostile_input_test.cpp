// SPDX-License-Identifier: MIT
// The real deckhand-cli against hostile input: scripts, outputs, signals, servers and replies.
#include "support/child_process.h"
#include "support/deck_on_pty.h"

#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace deckhand {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kProgram = DECKHAND_CLI_BIN;

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

struct Scratch {
    Scratch() {
        char name[] = "/tmp/deckhand-hostile-XXXXXX";
        dir = ::mkdtemp(name) != nullptr ? name : "";
    }
    ~Scratch() {
        std::error_code ignored;
        if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    std::string file(const std::string& name) const { return dir + "/" + name; }
    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(file(name), std::ios::binary) << text;
        return file(name);
    }
    std::string dir;
};

// The program with its stdout on `out` (a file of the scratch folder when
// -1), stderr in a file, and the stop signals and SIGPIPE at their defaults.
struct Started {
    std::unique_ptr<test::ChildProcess> child = std::make_unique<test::ChildProcess>();
    std::string out;
    std::string err;
    bool ok = false;
};

Started start(const Scratch& scratch, const std::vector<std::string>& args, int out = -1) {
    static int serial = 0;
    Started started;
    ++serial;
    started.out = scratch.file("out" + std::to_string(serial));
    started.err = scratch.file("err" + std::to_string(serial));
    const int ownOut =
        out >= 0 ? -1 : ::open(started.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = ::open(started.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    test::ChildProcess::Options options;
    options.argv = {kProgram};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.out = out >= 0 ? out : ownOut;
    options.err = err;
    options.defaultSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
    started.ok = options.out >= 0 && err >= 0 && started.child->start(options);
    if (ownOut >= 0) ::close(ownOut);
    if (err >= 0) ::close(err);
    return started;
}

// The exit status, 128 + the signal, or -1 when still running after `bound`.
int finish(Started& started, std::chrono::milliseconds bound = std::chrono::minutes(1)) {
    if (!started.ok) return -1;
    const test::Ending ending = started.child->wait(bound);
    if (!ending.ended) return -1;
    return WIFEXITED(ending.status) ? WEXITSTATUS(ending.status) : 128 + WTERMSIG(ending.status);
}

struct Ran {
    int exit = -1;
    std::string out;
    std::string err;
    double seconds = 0;
};

Ran runCli(const std::vector<std::string>& args, int out = -1) {
    Scratch scratch;
    const auto begin = Clock::now();
    Started started = start(scratch, args, out);
    Ran ran;
    ran.exit = finish(started);
    ran.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    ran.out = out >= 0 ? "" : readFile(started.out);
    ran.err = readFile(started.err);
    return ran;
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds bound = 10s) {
    const auto end = Clock::now() + bound;
    while (Clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return done();
}

// Resident memory of a running process in KiB, from /proc; 0 when gone.
long residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

// ---- scripts (rows 1-3 and the small ones) --------------------------------

struct ScriptCase {
    const char* name;
    std::string text; // the script's text; empty: `path` is used as it is
    std::string path;
    const char* said; // in stderr
};

class HostileScript : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(HostileScript, IsRefusedWithExitSixtyFour) {
    const ScriptCase& c = GetParam();
    Scratch scratch;
    const std::string path = c.text.empty() ? c.path : scratch.write("script.yaml", c.text);
    const Ran ran = runCli({"--emulate", "run", path});
    EXPECT_EQ(ran.exit, 64) << ran.out << ran.err;
    EXPECT_TRUE(contains(ran.err, c.said)) << ran.err;
    EXPECT_TRUE(contains(ran.err, path)) << ran.err;
    EXPECT_TRUE(ran.out.empty()) << "no step may run: " << ran.out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostileScript,
    ::testing::Values(
        ScriptCase{"DevZero", "", "/dev/zero", "not a regular file"},
        ScriptCase{"Directory", "", "/tmp", "is a directory"},
        ScriptCase{"AnAliasThatNamesItself", "steps:\n  - &b {repeat: {count: 1, steps: [*b]}}\n",
                   "", "nested more than"},
        ScriptCase{"DuplicateKey", "steps:\n  - send: play\n    send: stop\n", "",
                   "the key 'send' comes twice"},
        ScriptCase{"Fps60", "fps: 60\nsteps:\n  - wait: 1\n", "", "25 or 30"},
        ScriptCase{"NanBound", "steps:\n  - send: play\n    expect: {round_trip_ms: .nan}\n", "",
                   "a positive number"},
        ScriptCase{"InfBound", "steps:\n  - send: play\n    expect: {round_trip_ms: .inf}\n", "",
                   "a positive number"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HostileScripts, AnAliasBombIsRefusedQuicklyWithoutGrowing) {
    Scratch scratch;
    // Each anchor is a repeat of the one before it twice: 2^24 steps named
    // by under a kilobyte.
    std::string bomb = "steps:\n  - &s0 {wait: 0}\n";
    for (int i = 1; i <= 24; ++i)
        bomb += "  - &s" + std::to_string(i) + " {repeat: {count: 1, steps: [*s" +
                std::to_string(i - 1) + ", *s" + std::to_string(i - 1) + "]}}\n";
    ASSERT_LT(bomb.size(), 1500U);
    const std::string path = scratch.write("bomb.yaml", bomb);
    const Ran ran = runCli({"--emulate", "run", path});
    EXPECT_EQ(ran.exit, 64) << ran.err;
    EXPECT_TRUE(contains(ran.err, "too many steps")) << ran.err;
    EXPECT_TRUE(ran.out.empty()) << ran.out;
}

TEST(HostileScripts, AFileOverTheSizeLimitIsRefused) {
    Scratch scratch;
    const std::string path = scratch.file("big.yaml");
    {
        std::ofstream out(path);
        out << "steps:\n";
    }
    ASSERT_EQ(::truncate(path.c_str(), (1 << 20) + 1), 0);
    const Ran ran = runCli({"--emulate", "run", path});
    EXPECT_EQ(ran.exit, 64);
    EXPECT_TRUE(contains(ran.err, "at most 1048576")) << ran.err;
}

TEST(HostileScripts, AFifoWithNoWriterIsRefusedAtOnce) {
    Scratch scratch;
    const std::string path = scratch.file("fifo.yaml");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    Started started = start(scratch, {"--emulate", "run", path});
    // A program held on the FIFO would still be running here.
    EXPECT_EQ(finish(started, 20s), 64);
    EXPECT_TRUE(contains(readFile(started.err), "not a regular file")) << readFile(started.err);
}

// ---- a repeat that runs on (row 4) ----------------------------------------

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kUnderAddressSanitizer = true;
#else
constexpr bool kUnderAddressSanitizer = false;
#endif
#else
constexpr bool kUnderAddressSanitizer = false;
#endif

TEST(HostileScripts, ANestedRepeatKeepsMemoryFlatAndCountsItsSteps) {
    Scratch scratch;
    const std::string path =
        scratch.write("endless.yaml", "steps:\n  - repeat:\n      count: 1000000\n      steps:\n"
                                      "        - repeat: {count: 1000000, steps: [{wait: 0}]}\n");
    const std::string junit = scratch.file("report.xml");
    Started started = start(scratch, {"--emulate", "run", path, "--junit", junit});
    ASSERT_TRUE(started.ok);
    // Past the kept results, so that only counting remains.
    ASSERT_TRUE(waitFor([&] { return lines(readFile(started.out)).size() > 30'000; }, 60s))
        << readFile(started.err);
    const long early = residentKiB(started.child->pid());
    std::this_thread::sleep_for(2s);
    const long late = residentKiB(started.child->pid());
    started.child->signal(SIGINT);
    EXPECT_EQ(finish(started), 1) << readFile(started.err);
    EXPECT_GT(early, 0);
    // Results kept for every step grew by megabytes a second. Under
    // AddressSanitizer freed memory waits in its quarantine, so the bound is
    // the plain build's to check.
    if (!kUnderAddressSanitizer) {
        EXPECT_LT(late - early, 8 * 1024) << early << " KiB, then " << late << " KiB";
    }
    const std::string xml = readFile(junit);
    EXPECT_TRUE(contains(xml, "<property name=\"steps_not_listed\"")) << xml.substr(0, 600);
    EXPECT_TRUE(contains(xml, "interrupted by a signal"));
}

// ---- outputs (rows 5 and 6) ------------------------------------------------

TEST(HostileOutputs, AJUnitReportThatCannotBeWrittenIsExitSeventyFour) {
    Scratch scratch;
    const std::string path = scratch.write("one.yaml", "steps:\n  - send: play\n");
    const Ran full = runCli({"--emulate", "run", path, "--junit", "/dev/full"});
    EXPECT_EQ(full.exit, 74) << full.err;
    EXPECT_TRUE(contains(full.err, "cannot write /dev/full: No space left on device")) << full.err;

    const Ran missing = runCli({"--emulate", "run", path, "--junit", scratch.file("no/such.xml")});
    EXPECT_EQ(missing.exit, 74) << missing.err;
    EXPECT_TRUE(contains(missing.err, "cannot write " + scratch.file("no/such.xml")))
        << missing.err;
}

TEST(HostileOutputs, AReportReplacesTheOldFileWholeAndLeavesNoTemporary) {
    Scratch scratch;
    const std::string path = scratch.write("one.yaml", "steps:\n  - send: play\n");
    ::mkdir(scratch.file("reports").c_str(), 0700);
    const std::string junit = scratch.write("reports/junit.xml", "old");
    ::chmod(junit.c_str(), 0640);
    const Ran ran = runCli({"--emulate", "run", path, "--junit", junit});
    EXPECT_EQ(ran.exit, 0) << ran.err;
    EXPECT_TRUE(contains(readFile(junit), "<testsuites tests=\"1\""));
    struct stat info {};
    ASSERT_EQ(::stat(junit.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777U, 0640U) << "the old file's mode is kept";
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.file("reports")))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"junit.xml"});
}

TEST(HostileOutputs, WatchOutputFollowsNoSymbolicLinkOutOfItsFolder) {
    Scratch scratch;
    ::mkdir(scratch.file("logs").c_str(), 0700);
    const std::string outside = scratch.write("elsewhere.txt", "keep me\n");
    const std::string link = scratch.file("logs/watch.log");
    ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);
    const Ran refused = runCli({"--emulate", "watch", "--output", link});
    EXPECT_EQ(refused.exit, 74) << refused.err;
    EXPECT_TRUE(contains(refused.err, "a symbolic link to somewhere outside its folder"))
        << refused.err;
    EXPECT_EQ(readFile(outside), "keep me\n");

    // A link to a file beside it is followed, as a log rotated by name is.
    const std::string beside = scratch.write("logs/today.log", "old\n");
    ASSERT_EQ(::unlink(link.c_str()), 0);
    ASSERT_EQ(::symlink("today.log", link.c_str()), 0);
    Started started = start(scratch, {"--emulate", "watch", "--output", link});
    ASSERT_TRUE(waitFor([&] { return contains(readFile(beside), " LTC "); }))
        << readFile(started.err);
    started.child->signal(SIGTERM);
    EXPECT_EQ(finish(started), 0) << readFile(started.err);
    EXPECT_FALSE(contains(readFile(beside), "old"));
}
struct OutputCase {
    const char* name;
    std::vector<std::string> args;
};

class FullOutput : public ::testing::TestWithParam<OutputCase> {};

TEST_P(FullOutput, IsExitSeventyFourWithAMessage) {
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    Scratch scratch;
    Started started = start(scratch, GetParam().args, full);
    ::close(full);
    // watch runs until stopped, unless its output fails.
    const int exit = finish(started, 30s);
    EXPECT_EQ(exit, 74) << readFile(started.err);
    EXPECT_TRUE(contains(readFile(started.err), "No space left on device"))
        << readFile(started.err);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FullOutput,
    ::testing::Values(
        OutputCase{"Send", {"--emulate", "send", "play"}},
        OutputCase{"Status", {"--emulate", "status"}},
        OutputCase{"StatusJson", {"--emulate", "status", "--json"}},
        OutputCase{"Poll", {"--emulate", "poll", "--period", "0"}},
        OutputCase{"Watch", {"--emulate", "watch"}},
        OutputCase{"WatchToAFile", {"--emulate", "watch", "--output", "/dev/full"}},
        OutputCase{"Run", {"--emulate", "run", DECKHAND_SOURCE_DIR "/examples/acceptance.yaml"}},
        OutputCase{"List", {"list"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the port put back on every way out (row 7) ---------------------------

struct PortSnapshot {
    struct termios settings {};
    int exclusive = -1;
};

bool operator==(const PortSnapshot& a, const PortSnapshot& b) {
    return a.exclusive == b.exclusive && a.settings.c_iflag == b.settings.c_iflag &&
           a.settings.c_oflag == b.settings.c_oflag && a.settings.c_cflag == b.settings.c_cflag &&
           a.settings.c_lflag == b.settings.c_lflag &&
           a.settings.c_cc[VMIN] == b.settings.c_cc[VMIN] &&
           a.settings.c_cc[VTIME] == b.settings.c_cc[VTIME] &&
           cfgetispeed(&a.settings) == cfgetispeed(&b.settings) &&
           cfgetospeed(&a.settings) == cfgetospeed(&b.settings);
}

std::ostream& operator<<(std::ostream& out, const PortSnapshot& s) {
    return out << "{exclusive " << s.exclusive << ", cflag " << s.settings.c_cflag << ", VTIME "
               << static_cast<int>(s.settings.c_cc[VTIME]) << "}";
}

PortSnapshot snapshot(int fd) {
    PortSnapshot s;
    ::tcgetattr(fd, &s.settings);
    ::ioctl(fd, TIOCGEXCL, &s.exclusive);
    return s;
}

struct PortRestored : test::WithDeck, ::testing::Test {
    void SetUp() override {
        fd = ::open(deck.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        before = snapshot(fd);
    }
    void TearDown() override {
        if (fd >= 0) ::close(fd);
    }
    // The program has the port: its settings differ from those before.
    bool held() {
        return waitFor(
            [&] { return snapshot(fd).settings.c_cc[VTIME] != before.settings.c_cc[VTIME]; });
    }
    int fd = -1;
    PortSnapshot before;
};

class PortRestoredOnSignal : public PortRestored, public ::testing::WithParamInterface<int> {};

TEST_P(PortRestoredOnSignal, WhilePolling) {
    Scratch scratch;
    Started started = start(scratch, {"poll", deck.path(), "--period", "0.05"});
    ASSERT_TRUE(started.ok);
    ASSERT_TRUE(held());
    ASSERT_TRUE(waitFor([&] { return lines(readFile(started.out)).size() >= 2; }));
    EXPECT_EQ(snapshot(fd).exclusive, 1) << "the program holds the port alone";
    started.child->signal(GetParam());
    EXPECT_EQ(finish(started, 20s), 0) << readFile(started.err);
    EXPECT_EQ(snapshot(fd), before);
}

INSTANTIATE_TEST_SUITE_P(Signals, PortRestoredOnSignal,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST_F(PortRestored, WhenTheOutputPipeClosesEarly) {
    std::array<int, 2> pipe{-1, -1};
    ASSERT_EQ(::pipe2(pipe.data(), O_CLOEXEC), 0);
    Scratch scratch;
    Started started = start(scratch, {"poll", deck.path(), "--period", "0.02"}, pipe[1]);
    ::close(pipe[1]);
    ASSERT_TRUE(started.ok);
    // As `| head -1` does: read one line, then go away.
    std::string first;
    char c = 0;
    while (::read(pipe[0], &c, 1) == 1 && c != '\n')
        first += c;
    EXPECT_TRUE(contains(first, "\"command\"")) << first;
    ::close(pipe[0]);
    EXPECT_EQ(finish(started, 20s), 74) << "not ended by SIGPIPE; " << readFile(started.err);
    EXPECT_TRUE(contains(readFile(started.err), "Broken pipe")) << readFile(started.err);
    EXPECT_EQ(snapshot(fd), before);
}

// ---- replies checked (row 10) ---------------------------------------------

TEST_F(PortRestored, ABadChecksumIsSaidAndExitsOne) {
    emulator::DeckOptions options;
    options.badChecksum = true;
    deck.setOptions(options);
    const Ran ran = runCli({"send", deck.path(), "device-type"});
    EXPECT_EQ(ran.exit, 1) << ran.out << ran.err;
    EXPECT_TRUE(contains(ran.out, "outcome:    bad checksum")) << ran.out;
    EXPECT_TRUE(contains(ran.out, "checksum should be 44, not bb")) << ran.out;
    EXPECT_FALSE(contains(ran.out, "model BVW-40")) << "a bad reply is not decoded: " << ran.out;

    const Ran json = runCli({"send", deck.path(), "--json", "device-type"});
    EXPECT_EQ(json.exit, 1);
    EXPECT_EQ(nlohmann::json::parse(json.out).at("outcome"), "bad checksum") << json.out;

    Scratch scratch;
    const std::string script =
        scratch.write("expect.yaml", "steps:\n  - send: device-type\n    expect: bad checksum\n"
                                     "  - send: play\n    expect: {outcome: bad checksum}\n");
    const Ran run = runCli({"run", deck.path(), script});
    EXPECT_EQ(run.exit, 0) << run.out << run.err;
    EXPECT_EQ(snapshot(fd), before);
}

// A pseudo-terminal answered by the test itself: every message the program
// writes is answered with `answer`.
struct ScriptedTerminal {
    explicit ScriptedTerminal(std::vector<uint8_t> reply) : answer(std::move(reply)) {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
        path = ::ptsname(master);
        thread = std::thread([this] {
            std::array<uint8_t, 64> in{};
            while (!stop) {
                struct pollfd p {
                    master, POLLIN, 0
                };
                if (::poll(&p, 1, 50) != 1) continue;
                if (::read(master, in.data(), in.size()) <= 0) {
                    std::this_thread::sleep_for(10ms);
                    continue;
                }
                (void)!::write(master, answer.data(), answer.size());
            }
        });
    }
    ~ScriptedTerminal() {
        stop = true;
        if (thread.joinable()) thread.join();
        if (master >= 0) ::close(master);
    }
    ScriptedTerminal(const ScriptedTerminal&) = delete;
    ScriptedTerminal& operator=(const ScriptedTerminal&) = delete;
    std::vector<uint8_t> answer;
    int master = -1;
    std::string path;
    std::atomic<bool> stop{false};
    std::thread thread;
};

struct ReplyCase {
    const char* name;
    std::vector<uint8_t> reply;
    const char* command;
    const char* outcome;
    int exit;
};

class CheckedReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(CheckedReply, IsTheRecordsOutcome) {
    const ReplyCase& c = GetParam();
    ScriptedTerminal terminal(c.reply);
    ASSERT_FALSE(terminal.path.empty());
    const Ran ran = runCli({"send", terminal.path, "--json", c.command});
    EXPECT_EQ(ran.exit, c.exit) << ran.out << ran.err;
    ASSERT_FALSE(ran.out.empty()) << ran.err;
    EXPECT_EQ(nlohmann::json::parse(ran.out).at("outcome"), c.outcome) << ran.out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CheckedReply,
    ::testing::Values(
        ReplyCase{"EighteenBytesOfFF", std::vector<uint8_t>(18, 0xFF), "device-type",
                  "bad checksum", 1},
        ReplyCase{"AnAckToASense", {0x10, 0x01, 0x11}, "device-type", "unexpected reply", 1},
        ReplyCase{"TimeDataToPlay",
                  {0x74, 0x04, 0x00, 0x00, 0x00, 0x00, 0x78},
                  "play",
                  "unexpected reply",
                  1},
        ReplyCase{"StatusToATimeSense", {0x71, 0x20, 0x20, 0xB1}, "ltc", "unexpected reply", 1},
        ReplyCase{"ANakToAnything", {0x11, 0x12, 0x01, 0x24}, "device-type", "nak", 1},
        ReplyCase{"TheRightReply", {0x12, 0x11, 0x20, 0x01, 0x44}, "device-type", "reply", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- misbehaving servers on 127.0.0.1 (rows 8 and 9) ----------------------

// One connection on a free 127.0.0.1 port, handed to `serve` in a thread.
struct LoopbackServer {
    explicit LoopbackServer(std::function<void(int, const std::atomic<bool>&)> serve) {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The smallest receive buffer, so that a server that stops reading
        // fills up at once.
        const int small = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port = ntohs(address.sin_port);
        thread = std::thread([this, serve = std::move(serve)] {
            struct pollfd p {
                listener, POLLIN, 0
            };
            while (!stop && ::poll(&p, 1, 50) == 0) {
            }
            if (stop) return;
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            serve(fd, stop);
            ::close(fd);
        });
    }
    ~LoopbackServer() {
        stop = true;
        if (thread.joinable()) thread.join();
        if (listener >= 0) ::close(listener);
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
    std::string url(const char* scheme) const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port);
    }
    int listener = -1;
    int port = 0;
    std::atomic<bool> stop{false};
    std::thread thread;
};

// Sends all of `bytes` unless told to stop; false when the peer went.
bool sendWhole(int fd, const std::vector<uint8_t>& bytes, const std::atomic<bool>& stop) {
    size_t sent = 0;
    while (sent < bytes.size() && !stop) {
        struct pollfd p {
            fd, POLLOUT, 0
        };
        if (::poll(&p, 1, 50) != 1) continue;
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return sent == bytes.size();
}

TEST(HostileServers, AFloodDuringTheNegotiationIsBounded) {
    std::atomic<uint64_t> flooded{0};
    LoopbackServer server([&](int fd, const std::atomic<bool>& stop) {
        // Never agrees to the COM-PORT option; sends data without end.
        const std::vector<uint8_t> chunk(size_t{64} * 1024, 0x55);
        while (!stop && sendWhole(fd, chunk, stop))
            flooded += chunk.size();
    });
    ASSERT_GT(server.port, 0);
    Scratch scratch;
    Started started = start(scratch, {"send", server.url("rfc2217"), "play"});
    ASSERT_TRUE(started.ok);
    long most = 0;
    while (!started.child->poll().ended) {
        most = std::max(most, residentKiB(started.child->pid()));
        std::this_thread::sleep_for(50ms);
        if (flooded > (uint64_t{4} << 30)) break; // enough shown
    }
    const int exit = finish(started, 20s);
    EXPECT_EQ(exit, 2) << readFile(started.err);
    EXPECT_TRUE(contains(readFile(started.err), "no answer from 127.0.0.1:"))
        << readFile(started.err);
    // Far more than the program holds went by; all of it was kept before.
    EXPECT_GT(flooded.load(), uint64_t{8} << 20);
    EXPECT_LT(most, 96 * 1024) << most << " KiB resident with " << flooded.load() << " bytes sent";
}

TEST(HostileServers, ASignalEndsTheWaitForTheNegotiationAtOnce) {
    LoopbackServer server([&](int fd, const std::atomic<bool>& stop) {
        // Never reads and never agrees: asks for every option instead.
        std::vector<uint8_t> storm;
        for (int option = 0; option < 256; ++option)
            storm.insert(storm.end(), {255, 251, static_cast<uint8_t>(option)});
        sendWhole(fd, storm, stop);
        while (!stop)
            std::this_thread::sleep_for(20ms);
    });
    ASSERT_GT(server.port, 0);
    Scratch scratch;
    Started started = start(scratch, {"send", server.url("rfc2217"), "play"});
    ASSERT_TRUE(started.ok);
    std::this_thread::sleep_for(700ms);
    const auto stopAt = Clock::now();
    started.child->signal(SIGTERM);
    const int exit = finish(started, 20s);
    const double stopping = std::chrono::duration<double>(Clock::now() - stopAt).count();
    EXPECT_EQ(exit, 2) << readFile(started.err);
    EXPECT_TRUE(contains(readFile(started.err), "Interrupted")) << readFile(started.err);
    // The negotiation alone waits 3 s; the signal ends it well before.
    EXPECT_LT(stopping, 1.5) << readFile(started.err);
}

// ---- the small ones ---------------------------------------------------------

TEST(HostileArguments, NotANumberIsAUsageError) {
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"--emulate", "poll", "--duration", "nan"},
                                               {"--emulate", "poll", "--period", "nan"},
                                               {"--emulate", "poll", "--period", "inf"}}) {
        const Ran ran = runCli(args);
        EXPECT_EQ(ran.exit, 64) << args[3] << ": " << ran.err;
        EXPECT_TRUE(ran.out.empty()) << ran.out;
    }
}

// Well-formed XML 1.0 text: valid UTF-8 of characters XML allows.
bool xmlCharacters(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<uint8_t>(text[i]);
        uint32_t code = 0;
        size_t length = 1;
        if (b < 0x80) {
            code = b;
        } else if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
            code = b & 0x1FU;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            code = b & 0x0FU;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            code = b & 0x07U;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<uint8_t>(text[i + k]);
            if ((next & 0xC0U) != 0x80) return false;
            code = (code << 6U) | (next & 0x3FU);
        }
        const bool allowed = code == 0x9 || code == 0xA || code == 0xD ||
                             (code >= 0x20 && code <= 0xD7FF) ||
                             (code >= 0xE000 && code <= 0xFFFD) || code >= 0x10000;
        if (!allowed) return false;
        i += length;
    }
    return true;
}

TEST(HostileOutputs, JUnitStaysWellFormedWhateverTheNamesHold) {
    Scratch scratch;
    // A latin-1 e-acute, U+FFFE, and a control character in step names.
    const std::string script =
        scratch.write("names.yaml", std::string("name: caf\xE9\nsteps:\n") +
                                        "  - name: \"caf\xE9 \\uFFFE \\x01 <&>\"\n    send: play\n"
                                        "    expect: nak\n");
    const std::string junit = scratch.file("junit.xml");
    const Ran ran = runCli({"--emulate", "run", script, "--junit", junit});
    EXPECT_EQ(ran.exit, 1) << ran.out << ran.err;
    const std::string xml = readFile(junit);
    EXPECT_TRUE(contains(xml, "&lt;&amp;&gt;")) << xml;
    EXPECT_TRUE(xmlCharacters(xml)) << xml;
}

} // namespace
} // namespace deckhand
