// SPDX-License-Identifier: MIT
// The deckhand-emulator program started as a child process for a test, and
// the file helpers its tests share.
#pragma once

#include "support/child_process.h"
#include "support/deck_on_pty.h"

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace deckhand::test {

// A child running the emulator binary, its stdout and stderr on pipes. Killed
// and reaped if a test leaves it running.
class Program {
public:
    // The ending signals start at their default action, whatever this test
    // process was started with, or ignored when `hangupIgnored` (as nohup
    // starts a program).
    bool start(const std::vector<std::string>& args, bool hangupIgnored = false) {
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return false;
        ChildProcess::Options options;
        options.argv = {DECKHAND_EMULATOR_BIN};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        options.out = out[1];
        options.err = err[1];
        options.defaultSignals = {SIGINT, SIGTERM, SIGHUP};
        if (hangupIgnored) options.ignoredSignals = {SIGHUP};
        const bool started = m_child.start(options);
        ::close(out[1]);
        ::close(err[1]);
        m_out = out[0];
        m_err = err[0];
        return started;
    }

    ~Program() {
        if (m_out >= 0) ::close(m_out);
        if (m_err >= 0) ::close(m_err);
    }

    // The first line on stdout, without its line end.
    std::string firstLine() {
        std::string line;
        for (;;) {
            const std::vector<uint8_t> b = readBytes(m_out, 1, std::chrono::milliseconds(5000));
            if (b.empty() || b[0] == '\n') return line;
            line += static_cast<char>(b[0]);
        }
    }

    // Exit status after the child ends (bounded so a hung child fails the
    // test instead of hanging it); -1 if it did not end normally.
    int wait() {
        const Ending ending = m_child.wait(std::chrono::seconds(10));
        return ending.ended && WIFEXITED(ending.status) ? WEXITSTATUS(ending.status) : -1;
    }

    void signal(int number) { m_child.signal(number); }
    pid_t pid() const { return m_child.pid(); }

    std::string rest(bool fromErr) {
        std::string text;
        for (;;) {
            const std::vector<uint8_t> b =
                readBytes(fromErr ? m_err : m_out, 4096, std::chrono::milliseconds(5000));
            if (b.empty()) return text;
            text.append(b.begin(), b.end());
        }
    }

private:
    ChildProcess m_child; // after the pipes close, killed and reaped
    int m_out = -1;
    int m_err = -1;
};

inline std::string tempDir() {
    char pattern[] = "/tmp/deckhand-emulator-XXXXXX";
    const char* dir = mkdtemp(pattern);
    return dir ? dir : "";
}

inline bool exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

inline bool isSymlink(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

inline std::string linkTarget(const std::string& path) {
    char target[PATH_MAX] = {};
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
}

inline std::string contents(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out);
}

} // namespace deckhand::test
