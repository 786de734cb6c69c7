// SPDX-License-Identifier: MIT
// deckhand-cli and deckhand-emulator started as programs of their own, the
// scratch folders, tap ports and port snapshots the hardening tests share.
#pragma once

#include "support/child_process.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace deckhand::test::cli {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline const std::string kCli = DECKHAND_CLI_BIN;
inline const std::string kEmulator = DECKHAND_EMULATOR_BIN;

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

inline bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds bound = 10s) {
    const auto end = Clock::now() + bound;
    while (Clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

// A folder of its own, removed with what is in it.
struct Scratch {
    Scratch() {
        char name[] = "/tmp/deckhand-harden-XXXXXX";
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
    // The names in `folder` (the scratch folder itself when empty), sorted.
    std::vector<std::string> names(const std::string& folder = {}) const {
        std::vector<std::string> out;
        for (const auto& entry :
             std::filesystem::directory_iterator(folder.empty() ? dir : file(folder)))
            out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string dir;
};

// A program with stdout on `out` (a file when -1), stderr in a file, and the
// stop signals and SIGPIPE at their defaults, as a shell starts it.
struct Started {
    std::unique_ptr<ChildProcess> child = std::make_unique<ChildProcess>();
    std::string out;
    std::string err;
    bool ok = false;
};

// `outputs` is where the program's stdout and stderr files go (kept apart
// from a folder a test lists).
inline Started start(const std::string& outputs, const std::vector<std::string>& argv,
                     int out = -1) {
    static int serial = 0;
    Started started;
    ++serial;
    started.out = outputs + "/out" + std::to_string(serial);
    started.err = outputs + "/err" + std::to_string(serial);
    const int ownOut =
        out >= 0 ? -1 : ::open(started.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = ::open(started.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ChildProcess::Options options;
    options.argv = argv;
    options.out = out >= 0 ? out : ownOut;
    options.err = err;
    options.defaultSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
    started.ok = options.out >= 0 && err >= 0 && started.child->start(options);
    if (ownOut >= 0) ::close(ownOut);
    if (err >= 0) ::close(err);
    return started;
}

// The exit status, 128 + the signal, or -1 when still running after `bound`.
inline int finish(Started& started, std::chrono::milliseconds bound = std::chrono::minutes(1)) {
    if (!started.ok) return -1;
    const Ending ending = started.child->wait(bound);
    if (!ending.ended) return -1;
    return WIFEXITED(ending.status) ? WEXITSTATUS(ending.status) : 128 + WTERMSIG(ending.status);
}

struct Ran {
    int exit = -1;
    std::string out;
    std::string err;
    double seconds = 0;
};

// deckhand-cli with `args`, to its end (at most `bound`).
inline Ran runCli(const std::vector<std::string>& args,
                  std::chrono::milliseconds bound = std::chrono::minutes(1)) {
    Scratch outputs;
    std::vector<std::string> argv = {kCli};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto begin = Clock::now();
    Started started = start(outputs.dir, argv);
    Ran ran;
    ran.exit = finish(started, bound);
    ran.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    ran.out = readFile(started.out);
    ran.err = readFile(started.err);
    return ran;
}

// A port's settings and its exclusive flag, to compare before and after.
struct PortSnapshot {
    struct termios settings {};
    int exclusive = -1;
    bool operator==(const PortSnapshot& o) const {
        return exclusive == o.exclusive && settings.c_iflag == o.settings.c_iflag &&
               settings.c_oflag == o.settings.c_oflag && settings.c_cflag == o.settings.c_cflag &&
               settings.c_lflag == o.settings.c_lflag &&
               settings.c_cc[VMIN] == o.settings.c_cc[VMIN] &&
               settings.c_cc[VTIME] == o.settings.c_cc[VTIME] &&
               cfgetispeed(&settings) == cfgetispeed(&o.settings) &&
               cfgetospeed(&settings) == cfgetospeed(&o.settings);
    }
};

inline std::ostream& operator<<(std::ostream& out, const PortSnapshot& s) {
    return out << "{exclusive " << s.exclusive << ", iflag " << s.settings.c_iflag << ", cflag "
               << s.settings.c_cflag << ", VTIME " << static_cast<int>(s.settings.c_cc[VTIME])
               << "}";
}

inline PortSnapshot snapshot(int fd) {
    PortSnapshot s;
    ::tcgetattr(fd, &s.settings);
    ::ioctl(fd, TIOCGEXCL, &s.exclusive);
    return s;
}

// A pseudo-terminal standing in for a tap port: the test writes what the
// line carries on `master`; `held` keeps the port side open (raw) so that its
// settings can be read before and after a program has it.
struct TapPort {
    TapPort() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
        path = ::ptsname(master);
        held = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        struct termios raw {};
        if (held >= 0 && ::tcgetattr(held, &raw) == 0) {
            ::cfmakeraw(&raw);
            ::tcsetattr(held, TCSANOW, &raw);
        }
    }
    ~TapPort() {
        if (held >= 0) ::close(held);
        if (master >= 0) ::close(master);
    }
    TapPort(const TapPort&) = delete;
    TapPort& operator=(const TapPort&) = delete;
    bool ok() const { return held >= 0; }
    bool send(const std::vector<uint8_t>& bytes) const {
        return ::write(master, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    int master = -1;
    int held = -1;
    std::string path;
};

// deckhand-emulator on a pseudo-terminal of its own, tracing every command it
// receives to a file; stopped with SIGTERM at the end.
class EmulatorOnPty {
public:
    EmulatorOnPty(const std::string& folder, const std::vector<std::string>& options)
        : m_trace(folder + "/trace") {
        int out[2] = {-1, -1};
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        ChildProcess::Options start;
        start.argv = {kEmulator, "--trace", m_trace};
        start.argv.insert(start.argv.end(), options.begin(), options.end());
        start.out = out[1];
        start.defaultSignals = {SIGINT, SIGTERM, SIGHUP};
        const bool started = m_child.start(start);
        ::close(out[1]);
        // The first line on stdout is the pseudo-terminal's path.
        const auto end = Clock::now() + 10s;
        char c = 0;
        while (started && Clock::now() < end) {
            struct pollfd p {
                out[0], POLLIN, 0
            };
            if (::poll(&p, 1, 100) != 1) continue;
            if (::read(out[0], &c, 1) != 1 || c == '\n') break;
            m_path += c;
        }
        ::close(out[0]);
        if (!m_path.empty()) m_held = ::open(m_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~EmulatorOnPty() {
        if (m_held >= 0) ::close(m_held);
        m_child.signal(SIGTERM);
        (void)m_child.wait(5s);
    }
    EmulatorOnPty(const EmulatorOnPty&) = delete;
    EmulatorOnPty& operator=(const EmulatorOnPty&) = delete;

    bool ok() const { return m_held >= 0; }
    const std::string& path() const { return m_path; }
    // The port's settings as the test sees them (the deck's side is the master).
    PortSnapshot port() const { return snapshot(m_held); }
    // The hex bytes of each command traced so far, in order.
    std::vector<std::string> commands() const {
        std::vector<std::string> out;
        for (const std::string& line : lines(readFile(m_trace))) {
            const size_t space = line.find(' ');
            if (space != std::string::npos) out.push_back(line.substr(space + 1));
        }
        return out;
    }

private:
    ChildProcess m_child;
    std::string m_trace;
    std::string m_path;
    int m_held = -1;
};

} // namespace deckhand::test::cli
