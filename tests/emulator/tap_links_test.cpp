// SPDX-License-Identifier: MIT
// --tap-links: copies of each direction of the line on pseudo-terminals of
// their own, read by a monitor while a controller talks to the deck.
#include "emulator/emulator_program.h"
#include "support/deck_on_pty.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using deckhand::test::exists;
using deckhand::test::linkTarget;
using deckhand::test::openRawLine;
using deckhand::test::Program;
using deckhand::test::readBytes;
using deckhand::test::tempDir;
using deckhand::test::writeBytes;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

const Bytes kDeviceType = {0x00, 0x11, 0x11};
const Bytes kDeviceTypeReply = {0x12, 0x11, 0x20, 0x01, 0x44};
const Bytes kStatusSense = {0x61, 0x20, 0x0A, 0x8B};

// A monitor opens a tap as a plain file: it gets the bytes raw without
// setting anything (00 11 11 holds an XON a cooked line would swallow).
int openTap(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
}

// Reads what arrives until `quiet` passes without a byte.
Bytes drain(int fd, std::chrono::milliseconds quiet = std::chrono::milliseconds(200)) {
    Bytes all;
    for (;;) {
        const Bytes got = readBytes(fd, 4096, quiet);
        if (got.empty()) return all;
        all.insert(all.end(), got.begin(), got.end());
    }
}

// When each of two descriptors first had a byte to read (the epoch if none
// came within 5 s).
std::pair<Clock::time_point, Clock::time_point> firstBytesAt(int a, int b) {
    std::pair<Clock::time_point, Clock::time_point> seen{};
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < end &&
           (seen.first == Clock::time_point{} || seen.second == Clock::time_point{})) {
        struct pollfd p[2] = {};
        p[0].fd = seen.first == Clock::time_point{} ? a : -1;
        p[1].fd = seen.second == Clock::time_point{} ? b : -1;
        p[0].events = p[1].events = POLLIN;
        if (poll(p, 2, 100) < 0) break;
        const Clock::time_point now = Clock::now();
        if (p[0].revents & POLLIN) seen.first = now;
        if (p[1].revents & POLLIN) seen.second = now;
    }
    return seen;
}

struct Tapped {
    std::string dir = tempDir();
    std::string line = dir + "/vtr";
    std::string cmd = dir + "/cmd";
    std::string reply = dir + "/reply";
    Program program;

    bool start(std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"--link", line, "--tap-links", cmd + "," + reply};
        args.insert(args.end(), more.begin(), more.end());
        return !dir.empty() && program.start(args) && !program.firstLine().empty();
    }
    ~Tapped() {
        program.signal(SIGTERM);
        program.wait();
        ::rmdir(dir.c_str());
    }
};

TEST(TapLinks, CopyEachDirectionAsItPasses) {
    Tapped run;
    ASSERT_TRUE(run.start());
    EXPECT_EQ(linkTarget(run.cmd).rfind("/dev/pts/", 0), 0u);
    EXPECT_EQ(linkTarget(run.reply).rfind("/dev/pts/", 0), 0u);
    EXPECT_NE(linkTarget(run.cmd), linkTarget(run.reply));

    const int cmd = openTap(run.cmd);
    const int reply = openTap(run.reply);
    const int line = openRawLine(run.line);
    ASSERT_GE(cmd, 0);
    ASSERT_GE(reply, 0);
    ASSERT_GE(line, 0);

    ASSERT_TRUE(writeBytes(line, kDeviceType));
    EXPECT_EQ(readBytes(line, 5), kDeviceTypeReply);
    ASSERT_TRUE(writeBytes(line, kStatusSense));
    const Bytes status = readBytes(line, 13);
    ASSERT_EQ(status.size(), 13u);

    Bytes commands = kDeviceType;
    commands.insert(commands.end(), kStatusSense.begin(), kStatusSense.end());
    Bytes replies = kDeviceTypeReply;
    replies.insert(replies.end(), status.begin(), status.end());
    EXPECT_EQ(drain(cmd), commands);
    EXPECT_EQ(drain(reply), replies);
    ::close(line);
    ::close(cmd);
    ::close(reply);
}

// Each copy leaves when its bytes pass on the line: with the reply held back
// 50 ms, the command tap has its bytes first and the reply tap its own no
// sooner than 50 ms after the command was written.
TEST(TapLinks, CopiesKeepTheBytesTiming) {
    Tapped run;
    ASSERT_TRUE(run.start({"--latency-us", "50000"}));
    const int cmd = openTap(run.cmd);
    const int reply = openTap(run.reply);
    const int line = openRawLine(run.line);
    ASSERT_GE(cmd, 0);
    ASSERT_GE(reply, 0);
    ASSERT_GE(line, 0);

    const Clock::time_point sent = Clock::now();
    ASSERT_TRUE(writeBytes(line, kDeviceType));
    const auto [commandSeen, replySeen] = firstBytesAt(cmd, reply);
    ASSERT_NE(commandSeen, Clock::time_point{});
    ASSERT_NE(replySeen, Clock::time_point{});
    EXPECT_LT(commandSeen, replySeen);
    EXPECT_GE(replySeen - sent, std::chrono::milliseconds(50));
    EXPECT_EQ(readBytes(line, 5), kDeviceTypeReply);
    EXPECT_EQ(drain(cmd), kDeviceType);
    EXPECT_EQ(drain(reply), kDeviceTypeReply);
    ::close(line);
    ::close(cmd);
    ::close(reply);
}

// A reader that opens a tap and never reads fills it; the deck goes on
// answering at once, the overflow is dropped and counted at exit.
TEST(TapLinks, AReaderThatDoesNotReadNeverHoldsTheDeckUp) {
    Tapped run;
    ASSERT_TRUE(run.start());
    const int cmd = openTap(run.cmd);
    const int reply = openTap(run.reply);
    const int line = openRawLine(run.line);
    ASSERT_GE(cmd, 0);
    ASSERT_GE(reply, 0);
    ASSERT_GE(line, 0);

    // 6000 exchanges of 4 + 13 bytes: more than a pseudo-terminal holds.
    int answered = 0;
    for (int i = 0; i < 6000; ++i) {
        if (!writeBytes(line, kStatusSense)) break;
        if (readBytes(line, 13, std::chrono::milliseconds(1000)).size() != 13) break;
        ++answered;
    }
    EXPECT_EQ(answered, 6000);

    run.program.signal(SIGTERM);
    EXPECT_EQ(run.program.wait(), 0);
    const std::string err = run.program.rest(true);
    EXPECT_NE(err.find("tap " + run.cmd + " dropped "), std::string::npos) << err;
    EXPECT_NE(err.find("tap " + run.reply + " dropped "), std::string::npos) << err;
    EXPECT_FALSE(exists(run.cmd));
    EXPECT_FALSE(exists(run.reply));
    ::close(line);
    ::close(cmd);
    ::close(reply);
}

// Bytes that passed while nobody had a tap open, or that the last reader
// left unread, are not handed to the next reader as if they had just passed.
TEST(TapLinks, AReaderSeesOnlyWhatPassesWhileItIsThere) {
    Tapped run;
    ASSERT_TRUE(run.start());
    const int line = openRawLine(run.line);
    ASSERT_GE(line, 0);

    ASSERT_TRUE(writeBytes(line, kDeviceType));
    ASSERT_EQ(readBytes(line, 5), kDeviceTypeReply);

    const int first = openTap(run.cmd);
    ASSERT_GE(first, 0);
    ASSERT_TRUE(writeBytes(line, kStatusSense));
    ASSERT_EQ(readBytes(line, 13).size(), 13u);
    ASSERT_EQ(readBytes(first, 4), kStatusSense); // only the command after the open
    ASSERT_TRUE(writeBytes(line, kStatusSense));  // left unread
    ASSERT_EQ(readBytes(line, 13).size(), 13u);
    ::close(first);

    ASSERT_TRUE(writeBytes(line, kDeviceType)); // nobody there: flushes what was left
    ASSERT_EQ(readBytes(line, 5), kDeviceTypeReply);
    const int second = openTap(run.cmd);
    ASSERT_GE(second, 0);
    ASSERT_TRUE(writeBytes(line, kDeviceType));
    ASSERT_EQ(readBytes(line, 5), kDeviceTypeReply);
    EXPECT_EQ(drain(second), kDeviceType);
    ::close(second);
    ::close(line);
}

// Like --link, a tap link never replaces anything; the emulator then stops
// with code 1 and removes the links it had already made.
TEST(TapLinks, RefusesATakenPathAndLeavesNothingBehind) {
    for (const bool replyTaken : {false, true}) {
        SCOPED_TRACE(replyTaken);
        const std::string dir = tempDir();
        ASSERT_FALSE(dir.empty());
        const std::string line = dir + "/vtr";
        const std::string cmd = dir + "/cmd";
        const std::string reply = dir + "/reply";
        const std::string taken = replyTaken ? reply : cmd;
        std::FILE* file = std::fopen(taken.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fclose(file);

        Program program;
        std::string taps = cmd;
        taps += ',';
        taps += reply;
        ASSERT_TRUE(program.start({"--link", line, "--tap-links", taps}));
        EXPECT_EQ(program.wait(), 1);
        const std::string err = program.rest(true);
        EXPECT_NE(err.find("cannot make link " + taken + ": something is already there"),
                  std::string::npos)
            << err;
        EXPECT_EQ(program.rest(false), "");
        EXPECT_FALSE(exists(line));
        EXPECT_EQ(exists(cmd), !replyTaken);
        EXPECT_EQ(exists(reply), replyTaken);
        std::remove(taken.c_str());
        ::rmdir(dir.c_str());
    }
}

TEST(TapLinks, NeedsTwoDifferentPaths) {
    for (const char* value : {"/tmp/a", "/tmp/a,", ",/tmp/b", "/tmp/a,/tmp/a", "/a,/b,/c"}) {
        SCOPED_TRACE(value);
        Program program;
        ASSERT_TRUE(program.start({"--tap-links", value}));
        EXPECT_EQ(program.wait(), 2);
        const std::string err = program.rest(true);
        EXPECT_EQ(err.rfind("deckhand-emulator: ", 0), 0u) << err;
        EXPECT_NE(err.find("--tap-links"), std::string::npos) << err;
    }
}

} // namespace
