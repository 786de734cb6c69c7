// SPDX-License-Identifier: MIT
// The two diagnostic channels as a user sees them: a stamped line on standard
// error beside the system log, and plain lines on standard output.
#include "app/services.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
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

} // namespace
} // namespace deckhand
