// SPDX-License-Identifier: MIT
// deckhand-cli monitor --config as a program: each mistake in the file one
// line and exit 64 with nothing started; links up, down and back while the
// others go on; SIGHUP after a rotation; the ports put back on SIGTERM.
#include "machine_room_rig.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>

namespace deckhand::test {
namespace {

struct BadConfig {
    const char* name;
    std::string text;     // FOLDER stands for the scratch folder
    std::string expected; // the lines after "FILE:" (CONFIG: the file again)
};

std::string filled(std::string text, const std::string& folder) {
    for (size_t at = text.find("FOLDER"); at != std::string::npos; at = text.find("FOLDER"))
        text.replace(at, 6, folder);
    return text;
}

class MonitorBadConfig : public ::testing::TestWithParam<BadConfig> {};

// The line names the file, the line and the key; nothing is started: the
// first link's output is never made and the metrics port is never bound.
TEST_P(MonitorBadConfig, OneLineExit64NothingStarted) {
    const BadConfig& c = GetParam();
    ScratchDir scratch;
    const std::string config = scratch.file("monitor.yaml");
    const int port = freeLoopbackPort();
    std::ofstream(config) << "metrics: " << port << "\n" << filled(c.text, scratch.dir);
    Program monitor(scratch, "monitor", {kCliProgram, "monitor", "--config", config});
    ASSERT_TRUE(monitor.started);
    EXPECT_EQ(monitor.waitExit(), 64);
    const std::string errors = monitor.errors();
    std::string expected = filled(c.expected, scratch.dir);
    for (size_t at = expected.find("CONFIG"); at != std::string::npos; at = expected.find("CONFIG"))
        expected.replace(at, 6, config);
    EXPECT_EQ(errors, config + ":" + expected + "\n");
    EXPECT_FALSE(pathExists(scratch.file("a.jsonl")));
    EXPECT_EQ(httpGet(port, "/metrics").status, 0);
}

const BadConfig kBadConfigs[] = {
    {"unknown_key",
     "links:\n  - name: a\n    ports: /dev/ttyS0\n    jsonl: FOLDER/a.jsonl\n    colour: red\n",
     "6: links[0].colour: unknown key (known: name, ports, jsonl, pcap)"},
    {"unknown_top_key", "link:\n  - name: a\n",
     "2: link: unknown key (known: links, metrics, "
     "retry_seconds, realtime_priority)\n"
     "CONFIG:1: links: missing (a list of links, each "
     "with a name and its ports)"},
    {"wrong_type_retry",
     "retry_seconds: soon\nlinks:\n  - name: a\n    ports: /dev/ttyS0\n    jsonl: FOLDER/a.jsonl\n",
     "2: retry_seconds: expected a number from 0.1 to 3600"},
    {"wrong_type_ports",
     "links:\n  - name: a\n    ports: {commands: /dev/ttyS0}\n    jsonl: FOLDER/a.jsonl\n",
     "4: links[0].ports: expected a port, or a list of one or two ports"},
    {"duplicate_name",
     "links:\n  - name: a\n    ports: /dev/ttyS0\n    jsonl: FOLDER/a.jsonl\n"
     "  - name: a\n    ports: /dev/ttyS1\n",
     "6: links[1].name: the link name 'a' is used twice"},
    {"missing_port_folder",
     "links:\n  - name: a\n    ports: [/dev/ttyS0, /nonexistent-folder/ttyUSB1]\n"
     "    jsonl: FOLDER/a.jsonl\n",
     "4: links[0].ports[1]: no such folder: /nonexistent-folder"},
    {"missing_ports", "links:\n  - name: a\n    jsonl: FOLDER/a.jsonl\n",
     "3: links[0].ports: missing (one port carrying both directions, or the commands' then the "
     "replies')"},
    {"relative_port", "links:\n  - name: a\n    ports: ttyUSB0\n    jsonl: FOLDER/a.jsonl\n",
     "4: links[0].ports: expected an absolute device path, tcp://HOST:PORT or "
     "rfc2217://HOST:PORT"},
    {"bad_network_port",
     "links:\n  - name: a\n    ports: tcp://127.0.0.1:0\n    jsonl: FOLDER/a.jsonl\n",
     "4: links[0].ports: not a network port: the port must be a number from 1 to 65535"},
    {"output_folder_missing",
     "links:\n  - name: a\n    ports: /dev/ttyS0\n    jsonl: FOLDER/a.jsonl\n"
     "    pcap: FOLDER/gone/a.pcap\n",
     "6: links[0].pcap: no such folder: FOLDER/gone"},
    {"bad_name", "links:\n  - name: \"a b\"\n    ports: /dev/ttyS0\n    jsonl: FOLDER/a.jsonl\n",
     "3: links[0].name: use 1 to 64 letters, digits, '_', '-', '.' or ':' (it is a label)"},
    {"yaml_syntax", "links: [\n", "3: (yaml): end of sequence flow not found"},
};

INSTANTIATE_TEST_SUITE_P(Files, MonitorBadConfig, ::testing::ValuesIn(kBadConfigs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MonitorConfigFile, UnreadableOrNotAFileIsOneLine) {
    ScratchDir scratch;
    const struct {
        std::string path;
        std::string expected;
    } cases[] = {
        {scratch.file("absent.yaml"), ":1: (file): cannot be read: No such file or directory"},
        {scratch.dir, ":1: (file): not a regular file"},
    };
    for (const auto& c : cases) {
        Program monitor(scratch, "monitor", {kCliProgram, "monitor", "--config", c.path});
        ASSERT_TRUE(monitor.started);
        EXPECT_EQ(monitor.waitExit(), 64) << c.path;
        EXPECT_EQ(monitor.errors(), c.path + c.expected + "\n");
    }
}

TEST(MonitorConfigFile, PortsOrConfigNotBoth) {
    ScratchDir scratch;
    const std::string config = scratch.file("m.yaml");
    std::ofstream(config) << "links:\n  - name: a\n    ports: /dev/ttyS0\n";
    Program both(scratch, "both", {kCliProgram, "monitor", "/dev/ttyS0", "--config", config});
    EXPECT_EQ(both.waitExit(), 64);
    EXPECT_NE(both.errors().find("--config FILE names the ports"), std::string::npos)
        << both.errors();
    Program neither(scratch, "neither", {kCliProgram, "monitor"});
    EXPECT_EQ(neither.waitExit(), 64);
    EXPECT_NE(neither.errors().find("PORT is required"), std::string::npos) << neither.errors();
}

termios settingsOf(const std::string& path) {
    termios t{};
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::tcgetattr(fd, &t);
        ::close(fd);
    }
    return t;
}

bool sameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && cfgetispeed(&a) == cfgetispeed(&b);
}

// Two decks watched by one monitor, a third link whose ports do not exist
// yet: the third is down while the others count, comes up when its deck
// appears, goes down when it goes away; a rotated file is started afresh on
// SIGHUP; SIGTERM puts the tap ports back as they were and exits 0.
TEST(MonitorConfigRun, LinksUpDownBackRotationAndPortsPutBack) {
    ScratchDir scratch;
    DeckWithTaps a(scratch.file("a"));
    DeckWithTaps b(scratch.file("b"));
    ASSERT_TRUE(a.ok() && b.ok());
    const termios before = settingsOf(a.commandTap);
    const int port = freeLoopbackPort();
    const std::string config = scratch.file("monitor.yaml");
    std::ofstream(config) << "metrics: 127.0.0.1:" << port << "\nretry_seconds: 0.3\nlinks:\n"
                          << "  - name: a\n    ports: [" << a.commandTap << ", " << a.replyTap
                          << "]\n    jsonl: " << scratch.file("a.jsonl") << "\n"
                          << "  - name: b\n    ports: [" << b.commandTap << ", " << b.replyTap
                          << "]\n    jsonl: " << scratch.file("b.jsonl")
                          << "\n    pcap: " << scratch.file("b.pcap") << "\n"
                          << "  - name: c\n    ports: [" << scratch.file("c-cmd") << ", "
                          << scratch.file("c-reply") << "]\n    jsonl: " << scratch.file("c.jsonl")
                          << "\n";
    Program monitor(scratch, "monitor", {kCliProgram, "monitor", "--config", config});
    ASSERT_TRUE(monitor.started);
    auto metric = [port](const std::string& series) {
        return sampleValue(httpGet(port, "/metrics").body, series);
    };
    ASSERT_TRUE(waitFor([&] { return metric("deckhand_link_up{link=\"b\"}") == 1; }, 10s))
        << monitor.errors();
    EXPECT_EQ(metric("deckhand_link_up{link=\"a\"}"), 1);
    EXPECT_EQ(metric("deckhand_link_up{link=\"c\"}"), 0);

    Program pollA(scratch, "poll-a",
                  {kCliProgram, "poll", a.link, "--count", "12", "--period", "0.02"});
    Program pollB(scratch, "poll-b",
                  {kCliProgram, "poll", b.link, "--count", "7", "--period", "0.02"});
    EXPECT_EQ(pollA.waitExit(), 0) << pollA.errors();
    EXPECT_EQ(pollB.waitExit(), 0) << pollB.errors();
    EXPECT_TRUE(waitFor([&] { return metric("deckhand_commands_total{link=\"a\"}") == 12; }, 5s));
    EXPECT_EQ(metric("deckhand_commands_total{link=\"b\"}"), 7);
    EXPECT_EQ(metric("deckhand_replies_total{link=\"b\"}"), 7);
    EXPECT_EQ(metric("deckhand_commands_total{link=\"c\"}"), 0);

    // The third deck appears, is counted, and goes away again.
    {
        DeckWithTaps c(scratch.file("c"));
        ASSERT_TRUE(c.ok());
        EXPECT_TRUE(waitFor([&] { return metric("deckhand_link_up{link=\"c\"}") == 1; }, 5s))
            << monitor.errors();
        Program pollC(scratch, "poll-c",
                      {kCliProgram, "poll", c.link, "--count", "3", "--period", "0.02"});
        EXPECT_EQ(pollC.waitExit(), 0);
        EXPECT_TRUE(waitFor([&] { return metric("deckhand_replies_total{link=\"c\"}") == 3; }, 5s));
    }
    EXPECT_TRUE(waitFor([&] { return metric("deckhand_link_up{link=\"c\"}") == 0; }, 5s));
    EXPECT_EQ(metric("deckhand_link_up{link=\"a\"}"), 1);
    EXPECT_NE(monitor.errors().find("link c down"), std::string::npos) << monitor.errors();

    // logrotate moves b's files away, then SIGHUP: new files at the paths,
    // the moved ones whole.
    ASSERT_EQ(::rename(scratch.file("b.jsonl").c_str(), scratch.file("b.jsonl.1").c_str()), 0);
    ASSERT_EQ(::rename(scratch.file("b.pcap").c_str(), scratch.file("b.pcap.1").c_str()), 0);
    ASSERT_TRUE(monitor.child.signal(SIGHUP));
    EXPECT_TRUE(waitFor([&] { return pathExists(scratch.file("b.jsonl")); }, 5s));
    Program pollB2(scratch, "poll-b2",
                   {kCliProgram, "poll", b.link, "--count", "2", "--period", "0.02"});
    EXPECT_EQ(pollB2.waitExit(), 0);
    EXPECT_TRUE(waitFor([&] { return metric("deckhand_commands_total{link=\"b\"}") == 9; }, 5s));

    EXPECT_EQ(monitor.end(SIGTERM), 0) << monitor.errors();
    auto exchanges = [](const std::vector<nlohmann::json>& records) {
        size_t n = 0;
        for (const auto& r : records)
            n += r.value("kind", "") == "exchange" ? 1 : 0;
        return n;
    };
    const auto rotated = jsonLinesOf(scratch.file("b.jsonl.1"));
    const auto fresh = jsonLinesOf(scratch.file("b.jsonl"));
    EXPECT_EQ(exchanges(rotated), 7U);
    EXPECT_EQ(exchanges(fresh), 2U);
    ASSERT_FALSE(fresh.empty());
    EXPECT_EQ(fresh.front().value("kind", ""), "start");
    EXPECT_EQ(fresh.back().value("link", ""), "b");
    EXPECT_GT(fileText(scratch.file("b.pcap")).size(), 24U);
    EXPECT_EQ(exchanges(jsonLinesOf(scratch.file("a.jsonl"))), 12U);
    EXPECT_EQ(exchanges(jsonLinesOf(scratch.file("c.jsonl"))), 3U);
    EXPECT_TRUE(sameSettings(before, settingsOf(a.commandTap)));
}

// The socket a service manager listens on (NOTIFY_SOCKET): what the
// monitor's sd_notify calls send, one datagram each.
class NotifySocket {
public:
    explicit NotifySocket(std::string path) : path(std::move(path)) {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", this->path.c_str());
        ok = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~NotifySocket() {
        if (m_fd >= 0) ::close(m_fd);
    }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;
    // Datagrams until one holds `text`, at most `bound`; all of them, in order.
    bool waitFor(const std::string& text, std::chrono::milliseconds bound) {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) != 1) continue;
            char buffer[512];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0) continue;
            received.emplace_back(buffer, static_cast<size_t>(n));
            if (received.back().find(text) != std::string::npos) return true;
        }
        return false;
    }
    // Takes every datagram already waiting.
    void drain() {
        char buffer[512];
        for (ssize_t n; (n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
            received.emplace_back(buffer, static_cast<size_t>(n));
    }
    std::string path;
    bool ok = false;
    std::vector<std::string> received;

private:
    int m_fd = -1;
};

// Ready with the links counted, the status line as they change, keep-alives
// while the watchdog asks for them, and stopping on SIGTERM.
TEST(MonitorService, TellsTheServiceManagerThroughNotifySocket) {
    ScratchDir scratch;
    NotifySocket notify(scratch.file("notify"));
    ASSERT_TRUE(notify.ok);
    DeckWithTaps a(scratch.file("a"));
    ASSERT_TRUE(a.ok());
    const std::string config = scratch.file("monitor.yaml");
    std::ofstream(config) << "retry_seconds: 0.2\nlinks:\n  - name: a\n    ports: [" << a.commandTap
                          << ", " << a.replyTap << "]\n  - name: b\n    ports: ["
                          << scratch.file("b-cmd") << ", " << scratch.file("b-reply") << "]\n";
    ChildProcess child;
    ChildProcess::Options options;
    options.argv = {kCliProgram, "monitor", "--config", config};
    options.environment = {"NOTIFY_SOCKET=" + notify.path, "WATCHDOG_USEC=200000"};
    options.defaultSignals = {SIGINT, SIGTERM};
    const int err = ::open(scratch.file("err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    options.err = err;
    ASSERT_TRUE(child.start(options));
    ::close(err);
    ASSERT_TRUE(notify.waitFor("READY=1", 10s)) << fileText(scratch.file("err"));
    EXPECT_NE(notify.received.back().find("STATUS=1 of 2 links up"), std::string::npos)
        << notify.received.back();
    // Keep-alives at half the watchdog's period.
    const size_t before = notify.received.size();
    std::this_thread::sleep_for(650ms);
    notify.drain();
    size_t keepAlives = 0;
    for (size_t i = before; i < notify.received.size(); ++i)
        keepAlives += notify.received[i] == "WATCHDOG=1" ? 1 : 0;
    EXPECT_GE(keepAlives, 3U);

    DeckWithTaps b(scratch.file("b"));
    ASSERT_TRUE(b.ok());
    EXPECT_TRUE(notify.waitFor("STATUS=2 of 2 links up", 5s));
    a.stop();
    EXPECT_TRUE(notify.waitFor("STATUS=1 of 2 links up", 5s));
    ASSERT_TRUE(child.signal(SIGTERM));
    EXPECT_TRUE(notify.waitFor("STOPPING=1", 10s));
    const Ending ending = child.wait(10s);
    EXPECT_TRUE(endedCleanly(ending)) << describe(ending);
}

} // namespace
} // namespace deckhand::test
