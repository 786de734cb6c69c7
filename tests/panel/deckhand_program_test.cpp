// SPDX-License-Identifier: MIT
// The deckhand program itself, started offscreen as a child process.
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using deckhand::test::ChildProcess;
using deckhand::test::describe;
using deckhand::test::endedCleanly;
using deckhand::test::Ending;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A pseudo-terminal pair; the slave stays open so that the line keeps its
// settings between openers.
class Pty {
public:
    Pty() {
        char name[128] = {};
        if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) == 0) m_path = name;
    }
    ~Pty() {
        if (m_slave >= 0) ::close(m_slave);
        if (m_master >= 0) ::close(m_master);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool ok() const { return !m_path.empty(); }
    const std::string& path() const { return m_path; }
    // The line's settings byte for byte, padding zeroed.
    std::vector<unsigned char> settings() const {
        struct termios attrs;
        std::memset(&attrs, 0, sizeof attrs);
        if (::tcgetattr(m_slave, &attrs) != 0) return {};
        const auto* bytes = reinterpret_cast<const unsigned char*>(&attrs);
        return {bytes, bytes + sizeof attrs};
    }

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_path;
};

// deckhand on the offscreen platform, its stdout and stderr on the given
// descriptors, the ending signals and SIGPIPE at their default actions
// whatever this test program was started with. Killed and reaped if a test
// leaves it running.
class Deckhand {
public:
    bool start(const std::vector<std::string>& args, int out, int err) {
        ChildProcess::Options options;
        options.argv = {DECKHAND_BIN};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        options.out = out;
        options.err = err;
        options.environment = {"QT_QPA_PLATFORM=offscreen"};
        options.defaultSignals = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
        return m_child.start(options);
    }

    // Waits (bounded) until the program holds SIGTERM back for its event loop,
    // or has ended. From then on a SIGTERM is read after start-up, never
    // before it.
    Ending waitUntilSignalsHeld() {
        const auto end = steady_clock::now() + std::chrono::seconds(10);
        const unsigned long long term = 1ULL << (SIGTERM - 1);
        while (steady_clock::now() < end) {
            Ending ending = m_child.poll();
            if (ending.ended) return ending;
            std::ifstream status("/proc/" + std::to_string(m_child.pid()) + "/status");
            std::string line;
            while (std::getline(status, line))
                if (line.rfind("SigBlk:", 0) == 0 &&
                    (std::strtoull(line.c_str() + 7, nullptr, 16) & term) != 0)
                    return {};
            std::this_thread::sleep_for(milliseconds(5));
        }
        return {};
    }

    // Sends SIGTERM and waits (bounded) for the end.
    Ending terminate() {
        m_child.signal(SIGTERM);
        return m_child.wait(std::chrono::seconds(20));
    }

private:
    ChildProcess m_child;
};

// Everything a pipe gives until its writers are gone (bounded).
std::string drain(int fd) {
    std::string text;
    const auto end = steady_clock::now() + std::chrono::seconds(10);
    char buffer[4096];
    while (steady_clock::now() < end) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0) continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

// Start-up logs a line for each port on stderr; with nobody reading stderr or
// stdout any more, the write fails and Deckhand carries on, then ends cleanly
// on SIGTERM with the line as it found it.
TEST(DeckhandProgram, OutlivesLogReadersThatHaveGone) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    const std::vector<unsigned char> before = pty.settings();
    ASSERT_FALSE(before.empty());

    int out[2], err[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    ::close(out[0]);
    ::close(err[0]);

    Deckhand deckhand;
    const bool started = deckhand.start({pty.path()}, out[1], err[1]);
    ::close(out[1]);
    ::close(err[1]);
    ASSERT_TRUE(started);

    const Ending early = deckhand.waitUntilSignalsHeld();
    ASSERT_FALSE(early.ended) << describe(early);
    const Ending ending = deckhand.terminate();
    EXPECT_TRUE(endedCleanly(ending)) << describe(ending);
    EXPECT_EQ(pty.settings(), before);
}

// A file name is bytes in no particular encoding: a path that is not UTF-8
// reaches the port list as given, byte for byte, as start-up logs it.
TEST(DeckhandProgram, OffersAPathThatIsNotUtf8AsGiven) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    char pattern[] = "/tmp/deckhand-program-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string link = dir + "/tty\xff\xfe\x80-deck";
    ASSERT_EQ(::symlink(pty.path().c_str(), link.c_str()), 0);

    int err[2];
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    const int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(out, 0);
    Deckhand deckhand;
    const bool started = deckhand.start({link}, out, err[1]);
    ::close(out);
    ::close(err[1]);
    ASSERT_TRUE(started);
    const Ending early = deckhand.waitUntilSignalsHeld();
    ASSERT_FALSE(early.ended) << describe(early);
    const Ending ending = deckhand.terminate();
    const std::string text = drain(err[0]);
    ::close(err[0]);
    std::filesystem::remove_all(dir);
    EXPECT_TRUE(endedCleanly(ending)) << describe(ending);

    bool offered = false;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::string tail = ": " + link;
        offered = offered ||
                  (line.find(" BSD Path ") != std::string::npos && line.size() >= tail.size() &&
                   line.compare(line.size() - tail.size(), tail.size(), tail) == 0);
    }
    EXPECT_TRUE(offered) << text;
}

} // namespace
