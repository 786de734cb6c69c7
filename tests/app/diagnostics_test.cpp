// SPDX-License-Identifier: MIT
// The two diagnostic channels as a user sees them: a stamped line on standard
// error beside the system log, and plain lines on standard output.
#include "app/services.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <regex>
#include <string>
#include <unistd.h>

namespace deckhand {
namespace {

// Sends one file descriptor to a temporary file while in scope and gives back
// what was written to it.
class Capture {
public:
    explicit Capture(int fd) : m_fd(fd) {
        std::fflush(nullptr);
        char name[] = "/tmp/deckhand-capture-XXXXXX";
        m_file = ::mkstemp(name);
        ::unlink(name);
        m_saved = ::dup(fd);
        ::dup2(m_file, fd);
    }
    ~Capture() { restore(); }
    // What reached the descriptor so far; nothing is flushed on the way.
    std::string text() const {
        std::string out;
        char buffer[512];
        for (ssize_t n, at = 0; (n = ::pread(m_file, buffer, sizeof buffer, at)) > 0; at += n)
            out.append(buffer, static_cast<size_t>(n));
        return out;
    }

private:
    void restore() {
        if (m_saved < 0) return;
        std::fflush(nullptr);
        ::dup2(m_saved, m_fd);
        ::close(m_saved);
        m_saved = -1;
    }
    int m_fd;
    int m_file = -1;
    int m_saved = -1;
};

TEST(SystemDiagnostics, LogLinesAreStampedWithDateTimeProgramAndPid) {
    SystemDiagnostics diagnostics("deckhand-test");
    Capture err(STDERR_FILENO);
    diagnostics.log("Opened fd = 5\n");
    diagnostics.log("no line end of its own");
    const std::string text = err.text();

    const std::string pid = std::to_string(::getpid());
    const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} deckhand-test\[)" + pid +
                          R"(\] (.*)\n)");
    std::smatch match;
    std::string rest = text;
    std::vector<std::string> bodies;
    while (std::regex_search(rest, match, line, std::regex_constants::match_continuous)) {
        bodies.push_back(match[1]);
        rest = match.suffix();
    }
    EXPECT_EQ(rest, "") << text;
    EXPECT_EQ(bodies, (std::vector<std::string>{"Opened fd = 5", "no line end of its own"}));
}

TEST(SystemDiagnostics, StandardOutputLinesGoOutAsGivenAndAtOnce) {
    SystemDiagnostics diagnostics("deckhand-test");
    Capture out(STDOUT_FILENO);
    diagnostics.out("Handshake lines currently set to 294\n");
    // Flushed by the call itself: stdout is read as it stands.
    EXPECT_EQ(out.text(), "Handshake lines currently set to 294\n");
}

// Both channels on pipes whose readers have gone, SIGPIPE at its default
// action: the writes fail, the caller carries on, and a SIGPIPE that was
// already pending is left pending.
TEST(SystemDiagnostics, WritesToReadersThatHaveGoneDoNotEndTheProgram) {
    const auto writeToClosedPipes = [] {
        std::signal(SIGPIPE, SIG_DFL);
        int out[2], err[2];
        if (::pipe(out) != 0 || ::pipe(err) != 0) std::_Exit(3);
        ::close(out[0]);
        ::close(err[0]);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        SystemDiagnostics diagnostics("deckhand-test");
        diagnostics.log("Opened fd = 5\n");
        diagnostics.out("Handshake lines currently set to 294\n");
        diagnostics.log("Closing fd = 5\n");

        // Held and pending before the write: still pending after it.
        sigset_t pipeSet, pending;
        sigemptyset(&pipeSet);
        sigaddset(&pipeSet, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSet, nullptr);
        ::raise(SIGPIPE);
        diagnostics.out("once more\n");
        sigpending(&pending);
        std::_Exit(sigismember(&pending, SIGPIPE) == 1 ? 0 : 4);
    };
    EXPECT_EXIT(writeToClosedPipes(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace deckhand
