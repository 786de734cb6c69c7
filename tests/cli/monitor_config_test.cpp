// SPDX-License-Identifier: MIT
// deckhand-cli monitor --config as a program: each mistake in the file one
// line and exit 64 with nothing started; links up, down and back while the
// others go on; SIGHUP after a rotation; the ports put back on SIGTERM.
#include "machine_room_rig.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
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

} // namespace
} // namespace deckhand::test
