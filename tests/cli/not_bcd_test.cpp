// SPDX-License-Identifier: MIT
// Time data whose digits are not BCD, from a deck on a real pseudo-terminal
// to the real deckhand-cli: shown as the deck sent it, flagged, and never
// compared by the continuity check.
#include "support/child_process.h"
#include "support/frozen_deck.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace deckhand {
namespace {

using namespace std::chrono_literals;
using test::FrozenDeck;

struct Ran {
    int exit = -1;
    std::string out;
    std::string err;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// deckhand-cli with `args`; ended by SIGINT after `runFor` when that is set.
Ran runCli(const std::vector<std::string>& args, std::chrono::milliseconds runFor = 0ms) {
    char name[] = "/tmp/deckhand-not-bcd-XXXXXX";
    Ran ran;
    if (::mkdtemp(name) == nullptr) return ran;
    const std::string dir = name;
    const int out = ::open((dir + "/out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const int err = ::open((dir + "/err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    test::ChildProcess child;
    test::ChildProcess::Options options;
    options.argv = {DECKHAND_CLI_BIN};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.out = out;
    options.err = err;
    options.defaultSignals = {SIGINT, SIGTERM};
    const bool started = out >= 0 && err >= 0 && child.start(options);
    ::close(out);
    ::close(err);
    if (started) {
        if (runFor > 0ms) {
            std::this_thread::sleep_for(runFor);
            child.signal(SIGINT);
        }
        const test::Ending ending = child.wait(30s);
        if (ending.ended && WIFEXITED(ending.status)) ran.exit = WEXITSTATUS(ending.status);
    }
    ran.out = readFile(dir + "/out");
    ran.err = readFile(dir + "/err");
    std::filesystem::remove_all(dir);
    return ran;
}

std::vector<nlohmann::json> jsonLines(const std::string& text) {
    std::vector<nlohmann::json> rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) rows.push_back(nlohmann::json::parse(line, nullptr, false));
    return rows;
}

// One read: the time code as the deck sent it, its outcome still a reply,
// and the flag only on digits past 9.
TEST(NotBcdTime, OneReadIsShownAsSentAndFlagged) {
    struct Case {
        const char* name;
        std::array<uint8_t, 4> time;
        const char* text;
        bool notBcd;
    };
    const Case cases[] = {
        {"every nibble F", {0xFF, 0xFF, 0xFF, 0xFF}, "315:715:715:315", true},
        {"frames units A", {0x0A, 0x00, 0x00, 0x00}, "00:00:00:010", true},
        {"flag bits over sound digits", {0xD2, 0xB4, 0x59, 0xE3}, "23:59:34:12", false},
        {"the last time code of a day", {0x29, 0x59, 0x59, 0x23}, "23:59:59:29", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrozenDeck deck(c.time);
        ASSERT_FALSE(deck.path().empty());
        const Ran json = runCli({"send", deck.path(), "--json", "ltc"});
        EXPECT_EQ(json.exit, 0) << json.err;
        const nlohmann::json record = nlohmann::json::parse(json.out, nullptr, false);
        ASSERT_TRUE(record.is_object()) << json.out;
        EXPECT_EQ(record.value("outcome", ""), "reply");
        EXPECT_EQ(record.value("timecode", ""), c.text);
        EXPECT_EQ(record.value("timecode_not_bcd", false), c.notBcd) << json.out;
        EXPECT_EQ(record.value("decoded", "").find("not BCD") != std::string::npos, c.notBcd)
            << json.out;

        const Ran text = runCli({"status", deck.path()});
        const std::string shown = std::string("time code:   LTC ") + c.text;
        EXPECT_NE(
            text.out.find(c.notBcd ? shown + " (digits not BCD: no time code)\n" : shown + "\n"),
            std::string::npos)
            << text.out << text.err;
    }
}

// watch at play: a frozen time code of sound digits is compared and found a
// repeat, while one of digits past 9 is never compared, whatever it holds.
TEST(NotBcdTime, WatchNeverComparesIt) {
    struct Case {
        const char* name;
        std::array<uint8_t, 4> time;
        bool repeats;
    };
    const Case cases[] = {
        {"sound digits, frozen", {0x00, 0x00, 0x00, 0x00}, true},
        {"digits past 9", {0xFF, 0xFF, 0xFF, 0xFF}, false},
        {"only the frames units past 9", {0x1B, 0x00, 0x00, 0x01}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrozenDeck deck(c.time);
        ASSERT_FALSE(deck.path().empty());
        // At 30 fps a read 40 ms after the last expects 1.2 frames, so a
        // frozen code is a repeat at every read whatever the pacing's jitter
        // (at 25 fps it expects one frame and a read a little early is none).
        const Ran ran = runCli({"watch", deck.path(), "--json", "--rate", "30"}, 1500ms);
        EXPECT_EQ(ran.exit, 0) << ran.err;
        int reads = 0;
        int flagged = 0;
        int repeats = 0;
        for (const nlohmann::json& row : jsonLines(ran.out)) {
            ASSERT_TRUE(row.is_object());
            if (row.value("command", "").find("Time Sense") != std::string::npos) {
                ++reads;
                if (row.value("timecode_not_bcd", false)) ++flagged;
            }
            if (row.value("event", "") == "continuity" && row.value("kind", "") == "repeat")
                ++repeats;
        }
        EXPECT_GE(reads, 5) << ran.out;
        EXPECT_EQ(flagged, c.repeats ? 0 : reads);
        if (c.repeats) {
            EXPECT_GE(repeats, 3) << ran.out;
        } else {
            EXPECT_EQ(repeats, 0) << ran.out;
        }
    }
}

} // namespace
} // namespace deckhand
