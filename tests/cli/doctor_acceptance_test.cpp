// SPDX-License-Identifier: MIT
// deckhand-cli doctor against the emulated deck playing one fault at a time on
// a pseudo-terminal (and behind a real ser2net): each its own finding and exit
// code, the line's settings afterwards as they were before. And --listen, which
// writes nothing and tells a controller from a device from a merged tap.
#include "support/child_process.h"
#include "support/ser2net.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace deckhand {
namespace {

using namespace std::chrono_literals;

const std::string kProgram = DECKHAND_CLI_BIN;
const std::string kEmulator = DECKHAND_EMULATOR_BIN;

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Scratch {
    Scratch() {
        char name[] = "/tmp/deckhand-doctor-test-XXXXXX";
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

bool exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

// The emulator program on a pseudo-terminal behind a link, with a trace and,
// when asked, its two tap links.
class Deck {
public:
    Deck(const Scratch& scratch, const std::string& name, const std::vector<std::string>& faults,
         bool taps = false)
        : link(scratch.file(name + "-deck")), trace(scratch.file(name + "-trace")),
          commandTap(taps ? scratch.file(name + "-cmd") : ""),
          replyTap(taps ? scratch.file(name + "-reply") : "") {
        test::ChildProcess::Options options;
        options.argv = {kEmulator, "--link", link, "--trace", trace};
        if (taps)
            options.argv.insert(options.argv.end(), {"--tap-links", commandTap + "," + replyTap});
        options.argv.insert(options.argv.end(), faults.begin(), faults.end());
        options.out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        options.defaultSignals = {SIGINT, SIGTERM};
        m_started = m_child.start(options);
        if (options.out >= 0) ::close(options.out);
        for (int i = 0; m_started && i < 200 && !ok(); ++i)
            std::this_thread::sleep_for(25ms);
    }
    ~Deck() {
        m_child.signal(SIGTERM);
        m_child.wait(std::chrono::seconds(10));
    }
    Deck(const Deck&) = delete;
    Deck& operator=(const Deck&) = delete;
    bool ok() const {
        return exists(link) && (commandTap.empty() || (exists(commandTap) && exists(replyTap)));
    }
    // The trace's lines: one per command the deck received.
    std::string traced() const { return readFile(trace); }
    std::string path() const {
        char target[256] = {};
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        return n > 0 ? std::string(target, static_cast<size_t>(n)) : link;
    }

    std::string link;
    std::string trace;
    std::string commandTap;
    std::string replyTap;

private:
    test::ChildProcess m_child;
    bool m_started = false;
};

struct Ran {
    int exit = -1;
    std::string out;
    std::string err;
    std::chrono::milliseconds took{0};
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
    const auto start = std::chrono::steady_clock::now();
    if (out >= 0 && err >= 0 && child.start(options)) {
        const test::Ending ending = child.wait(std::chrono::minutes(1));
        if (ending.ended && WIFEXITED(ending.status)) ran.exit = WEXITSTATUS(ending.status);
    }
    ran.took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    if (out >= 0) ::close(out);
    if (err >= 0) ::close(err);
    ran.out = readFile(outPath);
    ran.err = readFile(errPath);
    return ran;
}

// The settings of a terminal as raw bytes, read without changing them.
std::string settingsOf(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return "cannot open " + path;
    struct termios attrs {};
    const int rc = ::tcgetattr(fd, &attrs);
    ::close(fd);
    if (rc != 0) return "cannot read " + path;
    return std::string(reinterpret_cast<const char*>(&attrs), sizeof attrs);
}

// The findings' kinds, in order, from the JSON the program printed.
std::vector<std::string> kindsOf(const nlohmann::json& report) {
    std::vector<std::string> kinds;
    for (const nlohmann::json& finding : report.value("findings", nlohmann::json::array()))
        kinds.push_back(finding.value("kind", ""));
    return kinds;
}

nlohmann::json findingOf(const nlohmann::json& report, const std::string& kind) {
    for (const nlohmann::json& finding : report.value("findings", nlohmann::json::array()))
        if (finding.value("kind", "") == kind) return finding;
    return nlohmann::json::object();
}

struct Case {
    const char* name;
    std::vector<std::string> faults;
    const char* kind;     // the finding that names the fault
    const char* severity; // its severity
    int exit;
    const char* words; // a piece of its cause
};

TEST(DoctorAcceptance, EachFaultOnAPseudoTerminalGivesItsOwnFindingAndExitCode) {
    const Case cases[] = {
        {"healthy", {}, "healthy", "note", 0, "answers as a 9-pin device should"},
        {"echo", {"--echo"}, "own-bytes", "fault", 1, "Our own bytes come back"},
        {"controller", {"--role", "controller"}, "controller", "fault", 1, "it is a controller"},
        {"19200-none",
         {"--line-settings", "19200,8N1"},
         "other-settings",
         "fault",
         1,
         "The device answers at 19200 baud, no parity: set it to 38400 8O1."},
        {"9600-odd",
         {"--line-settings", "9600,8O1"},
         "other-settings",
         "fault",
         1,
         "The device answers at 9600 baud, odd parity: set it to 38400 8O1."},
        {"38400-none",
         {"--line-settings", "38400,8N1"},
         "other-settings",
         "fault",
         1,
         "The device answers at 38400 baud, no parity"},
        {"nak", {"--nak-all"}, "not-9-pin", "fault", 1, "refuses Device Type"},
        {"local", {"--profile", "local"}, "local", "fault", 1, "reports LOCAL"},
        {"late", {"--profile", "late", "--seed", "7"}, "late", "fault", 1, "Replies are late"},
        {"silent", {"--silent"}, "nothing-back", "fault", 1, "Nothing comes back at all"},
        {"checksum", {"--bad-checksum"}, "garbled", "fault", 1, "fail their checksum"},
    };
    Scratch scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Deck deck(scratch, c.name, c.faults);
        ASSERT_TRUE(deck.ok());
        const std::string before = settingsOf(deck.link);
        const Ran ran = runCli(scratch, {"doctor", "--json", deck.link});
        EXPECT_EQ(ran.exit, c.exit) << ran.out << ran.err;
        const nlohmann::json report = nlohmann::json::parse(ran.out, nullptr, false);
        ASSERT_TRUE(report.is_object()) << ran.out;
        EXPECT_EQ(report.value("exit", -1), c.exit);
        const nlohmann::json finding = findingOf(report, c.kind);
        ASSERT_FALSE(finding.empty()) << ran.out;
        EXPECT_EQ(finding.value("severity", ""), c.severity);
        EXPECT_NE(finding.value("cause", "").find(c.words), std::string::npos) << finding;
        EXPECT_FALSE(finding.value("evidence", "").empty());
        if (std::string(c.severity) == "fault") {
            EXPECT_FALSE(finding.value("action", "").empty());
        }
        // The fault's finding is the only fault.
        for (const nlohmann::json& other : report["findings"]) {
            if (other.value("kind", "") != c.kind) {
                EXPECT_NE(other.value("severity", ""), "fault") << other;
            }
        }
        EXPECT_LT(ran.took, 15s);
        EXPECT_EQ(settingsOf(deck.link), before);
        // Only senses and device type requests were sent: nothing that moves
        // the tape.
        std::istringstream trace(deck.traced());
        for (std::string line; std::getline(trace, line);) {
            const std::string bytes = line.substr(line.find(' ') + 1);
            EXPECT_TRUE(bytes == "00 11 11" || bytes.rfind("61 ", 0) == 0) << line;
        }
    }
}

TEST(DoctorAcceptance, TheHealthyDeckGivesItsFiguresAndText) {
    Scratch scratch;
    Deck deck(scratch, "reference", {});
    ASSERT_TRUE(deck.ok());
    const Ran json = runCli(scratch, {"doctor", "--json", deck.link});
    ASSERT_EQ(json.exit, 0) << json.out << json.err;
    const nlohmann::json report = nlohmann::json::parse(json.out, nullptr, false);
    EXPECT_EQ(report.value("verdict", ""), "healthy");
    EXPECT_EQ(report.value("model", ""), "BVW-40");
    const nlohmann::json& trips = report["round_trips"];
    EXPECT_GE(trips.value("count", 0), 24);
    EXPECT_EQ(trips.value("failed", -1), 0);
    EXPECT_LE(trips.value("median_us", 0), trips.value("p95_us", 0));
    EXPECT_LE(trips.value("p95_us", 0), trips.value("worst_us", 0));
    EXPECT_LT(trips.value("p95_us", 1'000'000), 9000);
    EXPECT_EQ(kindsOf(report), (std::vector<std::string>{"healthy", "timing"}));

    const Ran text = runCli(scratch, {"doctor", deck.link});
    EXPECT_EQ(text.exit, 0);
    EXPECT_NE(text.out.find("note: The device answers as a 9-pin device should."),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("  evidence: device type 2001 (BVW-40)"), std::string::npos);
    EXPECT_NE(text.out.find("The line is healthy."), std::string::npos);
}

TEST(DoctorAcceptance, APortThatCannotBeUsedGivesExitTwoAndUsageSixtyFour) {
    Scratch scratch;
    const Ran missing = runCli(scratch, {"doctor", "--json", "/dev/ttyDOESNOTEXIST9"});
    EXPECT_EQ(missing.exit, 2) << missing.out << missing.err;
    const nlohmann::json report = nlohmann::json::parse(missing.out, nullptr, false);
    const nlohmann::json finding = findingOf(report, "open-failed");
    ASSERT_FALSE(finding.empty()) << missing.out;
    EXPECT_NE(finding.value("cause", "").find("no such device (unplugged?)"), std::string::npos)
        << finding;

    const Ran closed =
        runCli(scratch, {"doctor", "tcp://127.0.0.1:" + std::to_string(test::freeLoopbackPort())});
    EXPECT_EQ(closed.exit, 2) << closed.out;
    EXPECT_NE(closed.out.find("fault: The port cannot be opened"), std::string::npos) << closed.out;

    for (const std::vector<std::string>& args : {std::vector<std::string>{"doctor"},
                                                 {"doctor", "/dev/null", "/dev/zero"},
                                                 {"doctor", "/dev/null", "--seconds", "3"},
                                                 {"doctor", "--bogus", "/dev/null"}}) {
        const Ran usage = runCli(scratch, args);
        EXPECT_EQ(usage.exit, 64) << args.back() << usage.err;
    }
}

// ser2net as most people configure it: RFC 2217 with the character delay on.
TEST(DoctorAcceptance, BehindSer2netTheServerIsNamed) {
    if (test::Ser2net::program().empty()) GTEST_SKIP() << "ser2net is not installed";
    Scratch scratch;
    {
        Deck deck(scratch, "late-server", {});
        ASSERT_TRUE(deck.ok());
        test::Ser2net server(deck.path(), test::Ser2net::Mode::Rfc2217);
        ASSERT_TRUE(server.ok()) << server.error();
        const std::string before = settingsOf(deck.link);
        const Ran ran = runCli(scratch, {"doctor", "--json", server.url()});
        EXPECT_EQ(ran.exit, 1) << ran.out << ran.err;
        const nlohmann::json report = nlohmann::json::parse(ran.out, nullptr, false);
        const nlohmann::json late = findingOf(report, "late");
        ASSERT_FALSE(late.empty()) << ran.out;
        EXPECT_NE(late.value("cause", "").find("the serial server holds bytes"), std::string::npos);
        EXPECT_NE(late.value("action", "").find("tcp(nodelay)"), std::string::npos);
        EXPECT_GT(report["round_trips"].value("median_us", 0), 9000);
        std::this_thread::sleep_for(200ms); // ser2net puts the port back after the close
        EXPECT_EQ(settingsOf(deck.link), before);
    }
    {
        // Another speed found through the server's COM-PORT settings.
        Deck deck(scratch, "slow-server", {"--line-settings", "19200,8N1"});
        ASSERT_TRUE(deck.ok());
        test::Ser2net server(deck.path(), test::Ser2net::Mode::Rfc2217);
        ASSERT_TRUE(server.ok()) << server.error();
        const Ran ran = runCli(scratch, {"doctor", "--json", server.url()});
        EXPECT_EQ(ran.exit, 1) << ran.out << ran.err;
        const nlohmann::json report = nlohmann::json::parse(ran.out, nullptr, false);
        EXPECT_NE(
            findingOf(report, "other-settings").value("cause", "").find("19200 baud, no parity"),
            std::string::npos)
            << ran.out;
    }
}

// A ser2net whose accepter is plain telnet answers no COM-PORT settings.
TEST(DoctorAcceptance, ASerialServerThatRefusesTheSettingsIsQuoted) {
    const std::string ser2net = test::Ser2net::program();
    if (ser2net.empty()) GTEST_SKIP() << "ser2net is not installed";
    Scratch scratch;
    Deck deck(scratch, "refusing", {});
    ASSERT_TRUE(deck.ok());
    const int port = test::freeLoopbackPort();
    const std::string config = scratch.file("refusing.yaml");
    std::ofstream(config) << "connection: &refusing\n  accepter: telnet,tcp,127.0.0.1," << port
                          << "\n  connector: serialdev," << deck.path() << ",38400o81,local\n";
    test::ChildProcess server;
    test::ChildProcess::Options options;
    options.argv = {ser2net, "-n", "-d", "-c", config, "-P", scratch.file("ser2net.pid")};
    options.out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    options.err = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    options.defaultSignals = {SIGINT, SIGTERM};
    ASSERT_TRUE(server.start(options));
    ::close(options.out);
    ::close(options.err);
    for (int i = 0; i < 200 && !test::listensOnLoopback(port); ++i)
        std::this_thread::sleep_for(25ms);
    ASSERT_TRUE(test::listensOnLoopback(port));
    const Ran ran =
        runCli(scratch, {"doctor", "--json", "rfc2217://127.0.0.1:" + std::to_string(port)});
    EXPECT_EQ(ran.exit, 2) << ran.out << ran.err;
    const nlohmann::json report = nlohmann::json::parse(ran.out, nullptr, false);
    const nlohmann::json refused = findingOf(report, "refused");
    ASSERT_FALSE(refused.empty()) << ran.out;
    EXPECT_NE(refused.value("evidence", "").find("refused the COM-PORT option"), std::string::npos)
        << refused;
    EXPECT_NE(refused.value("action", "").find("telnet(rfc2217)"), std::string::npos);
    // ser2net sets the port up when a client connects; the doctor wrote nothing to it.
    EXPECT_EQ(deck.traced(), "");
    server.signal(SIGTERM);
    server.wait(std::chrono::seconds(5));
}

} // namespace
} // namespace deckhand

namespace deckhand {
namespace {

// A controller driving the deck from a thread: a device type request and a
// status sense in turn every 20 ms, replies read and dropped.
class Driver {
public:
    explicit Driver(const std::string& link) {
        m_fd = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd >= 0) {
            struct termios attrs {};
            ::tcgetattr(m_fd, &attrs);
            cfmakeraw(&attrs);
            cfsetspeed(&attrs, B38400);
            attrs.c_cflag |= PARENB | PARODD;
            ::tcsetattr(m_fd, TCSANOW, &attrs);
        }
        m_thread = std::thread([this] { drive(); });
    }
    ~Driver() {
        m_stop = true;
        m_thread.join();
        if (m_fd >= 0) ::close(m_fd);
    }
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;
    bool ok() const { return m_fd >= 0; }

private:
    void drive() {
        static const uint8_t kMessages[2][4] = {{0x00, 0x11, 0x11, 0}, {0x61, 0x20, 0x05, 0x86}};
        for (int i = 0; !m_stop; ++i) {
            const uint8_t* message = kMessages[i % 2];
            (void)::write(m_fd, message, i % 2 == 0 ? 3 : 4);
            std::this_thread::sleep_for(20ms);
            uint8_t buffer[64];
            while (::read(m_fd, buffer, sizeof buffer) > 0) {
            }
        }
    }
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Both tap links copied onto one pseudo-terminal as they are read, as one
// receiver on a Y cable would hear them.
class MergedTap {
public:
    MergedTap(const std::string& commandTap, const std::string& replyTap) {
        m_in[0] = ::open(commandTap.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
        m_in[1] = ::open(replyTap.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master >= 0 && ::grantpt(m_master) == 0 && ::unlockpt(m_master) == 0)
            m_slave = ::ptsname(m_master);
        m_thread = std::thread([this] { copy(); });
    }
    ~MergedTap() {
        m_stop = true;
        m_thread.join();
        for (const int fd : {m_in[0], m_in[1], m_master})
            if (fd >= 0) ::close(fd);
    }
    MergedTap(const MergedTap&) = delete;
    MergedTap& operator=(const MergedTap&) = delete;
    bool ok() const { return m_in[0] >= 0 && m_in[1] >= 0 && !m_slave.empty(); }
    const std::string& path() const { return m_slave; }

private:
    void copy() {
        while (!m_stop) {
            pollfd fds[2] = {{m_in[0], POLLIN, 0}, {m_in[1], POLLIN, 0}};
            if (::poll(fds, 2, 20) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if ((fds[i].revents & POLLIN) == 0) continue;
                uint8_t buffer[256];
                const ssize_t n = ::read(m_in[i], buffer, sizeof buffer);
                if (n > 0) (void)::write(m_master, buffer, static_cast<size_t>(n));
            }
        }
    }
    int m_in[2] = {-1, -1};
    int m_master = -1;
    std::string m_slave;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

nlohmann::json listened(const Scratch& scratch, const std::vector<std::string>& ports,
                        int expectedExit) {
    std::vector<std::string> args = {"doctor", "--listen", "--seconds", "1.5", "--json"};
    args.insert(args.end(), ports.begin(), ports.end());
    const Ran ran = runCli(scratch, args);
    EXPECT_EQ(ran.exit, expectedExit) << ran.out << ran.err;
    const nlohmann::json report = nlohmann::json::parse(ran.out, nullptr, false);
    EXPECT_TRUE(report.is_object()) << ran.out;
    return report.is_object() ? report : nlohmann::json::object();
}

TEST(DoctorListen, WritesNothingAndTellsAControllerFromQuiet) {
    Scratch scratch;
    {
        Deck controller(scratch, "controller",
                        {"--role", "controller", "--command-every-ms", "20"});
        ASSERT_TRUE(controller.ok());
        const std::string before = settingsOf(controller.link);
        const nlohmann::json report = listened(scratch, {controller.link}, 0);
        EXPECT_EQ(kindsOf(report), std::vector<std::string>{"heard-controller"}) << report;
        EXPECT_GE(report.value("commands", 0), 20);
        EXPECT_EQ(report.value("replies", -1), 0);
        EXPECT_EQ(settingsOf(controller.link), before);
        // Not a byte reached the far end.
        EXPECT_EQ(controller.traced(), "");
    }
    {
        Deck deck(scratch, "quiet", {});
        ASSERT_TRUE(deck.ok());
        const nlohmann::json report = listened(scratch, {deck.link}, 0);
        EXPECT_EQ(kindsOf(report), std::vector<std::string>{"heard-nothing"}) << report;
        EXPECT_EQ(findingOf(report, "heard-nothing").value("severity", ""), "warning");
        EXPECT_EQ(deck.traced(), "");
    }
}

TEST(DoctorListen, TellsTheDevicesRepliesTheCommandsAndAMergedTapApart) {
    Scratch scratch;
    Deck deck(scratch, "tapped", {}, true);
    ASSERT_TRUE(deck.ok());
    Driver driver(deck.link);
    ASSERT_TRUE(driver.ok());
    struct Row {
        const char* why;
        std::vector<std::string> ports;
        const char* kind;
        bool commands, replies;
    };
    const Row rows[] = {
        {"the device's pair", {deck.replyTap}, "heard-device", false, true},
        {"the controller's pair", {deck.commandTap}, "heard-controller", true, false},
        {"both pairs", {deck.commandTap, deck.replyTap}, "heard-both", true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        const nlohmann::json report = listened(scratch, row.ports, 0);
        EXPECT_EQ(kindsOf(report), std::vector<std::string>{row.kind}) << report;
        EXPECT_EQ(report.value("commands", 0) > 0, row.commands) << report;
        EXPECT_EQ(report.value("replies", 0) > 0, row.replies) << report;
    }
    // One port carrying both directions; made last, as it reads the taps
    // itself (a tap's bytes go to one reader).
    MergedTap merged(deck.commandTap, deck.replyTap);
    ASSERT_TRUE(merged.ok());
    const nlohmann::json report = listened(scratch, {merged.path()}, 0);
    EXPECT_EQ(kindsOf(report), std::vector<std::string>{"heard-both"}) << report;
    EXPECT_GT(report.value("exchanges", 0), 10) << report;
}

TEST(DoctorListen, GarbleFromAnotherSpeedIsCalledASettingsMismatch) {
    Scratch scratch;
    Deck deck(scratch, "garbled", {"--line-settings", "19200,8N1"}, true);
    ASSERT_TRUE(deck.ok());
    Driver driver(deck.link);
    ASSERT_TRUE(driver.ok());
    const nlohmann::json report = listened(scratch, {deck.replyTap}, 1);
    EXPECT_EQ(kindsOf(report), std::vector<std::string>{"heard-garbage"}) << report;
    EXPECT_NE(findingOf(report, "heard-garbage").value("cause", "").find("speed or parity"),
              std::string::npos);
}

} // namespace
} // namespace deckhand
