// SPDX-License-Identifier: MIT
// What the many-links monitor's tests share: a scratch folder, the emulated
// deck with its tap links as a program of its own, the monitor started on a
// configuration, a free 127.0.0.1 port and a plain HTTP GET.
#pragma once

#include "support/child_process.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <httplib.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace deckhand::test {

using namespace std::chrono_literals;

inline const std::string kCliProgram = DECKHAND_CLI_BIN;
inline const std::string kEmulatorProgram = DECKHAND_EMULATOR_BIN;

inline std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<nlohmann::json> jsonLinesOf(const std::string& path) {
    std::vector<nlohmann::json> out;
    std::istringstream in(fileText(path));
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(nlohmann::json::parse(line, nullptr, false));
    return out;
}

struct ScratchDir {
    ScratchDir() {
        char name[] = "/tmp/deckhand-room-test-XXXXXX";
        dir = ::mkdtemp(name) != nullptr ? name : "/tmp";
    }
    ~ScratchDir() {
        const std::string command = "rm -rf '" + dir + "'";
        if (dir != "/tmp") (void)std::system(command.c_str());
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string file(const std::string& name) const { return dir + "/" + name; }
    std::string dir;
};

// A port on 127.0.0.1 nothing listens on now (the kernel's choice).
inline int freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// A program's path found on PATH, or empty.
inline std::string programOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        std::string candidate = folder;
        candidate += '/';
        candidate += name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

inline bool pathExists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

// The emulator program with its deck link and two tap links under `base`.
class DeckWithTaps {
public:
    explicit DeckWithTaps(const std::string& base, std::vector<std::string> faults = {})
        : link(base + "-deck"), commandTap(base + "-cmd"), replyTap(base + "-reply"),
          m_faults(std::move(faults)) {
        start();
    }
    ~DeckWithTaps() { stop(); }
    DeckWithTaps(const DeckWithTaps&) = delete;
    DeckWithTaps& operator=(const DeckWithTaps&) = delete;

    bool start() {
        m_child = std::make_unique<ChildProcess>();
        ChildProcess::Options options;
        options.argv = {kEmulatorProgram, "--link", link, "--tap-links",
                        commandTap + "," + replyTap};
        options.argv.insert(options.argv.end(), m_faults.begin(), m_faults.end());
        options.out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        options.defaultSignals = {SIGINT, SIGTERM};
        const bool started = m_child->start(options);
        if (options.out >= 0) ::close(options.out);
        for (int i = 0; started && i < 200 && !ok(); ++i)
            std::this_thread::sleep_for(25ms);
        return ok();
    }
    // The deck goes away: its program ends and its links are removed.
    void stop() {
        if (!m_child) return;
        m_child->signal(SIGTERM);
        m_child->wait(10s);
        m_child.reset();
    }
    bool ok() const { return pathExists(link) && pathExists(commandTap) && pathExists(replyTap); }

    std::string link;
    std::string commandTap;
    std::string replyTap;

private:
    std::vector<std::string> m_faults;
    std::unique_ptr<ChildProcess> m_child;
};

// A program of ours with its output and errors in files.
class Program {
public:
    Program(const ScratchDir& scratch, const std::string& name, std::vector<std::string> argv)
        : out(scratch.file(name + ".out")), err(scratch.file(name + ".err")) {
        ChildProcess::Options options;
        options.argv = std::move(argv);
        options.out = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        options.err = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        options.defaultSignals = {SIGINT, SIGTERM, SIGHUP};
        started = child.start(options);
        ::close(options.out);
        ::close(options.err);
    }
    // Ends it with `signal`; its exit status, or -1 when it did not exit.
    int end(int signal = SIGTERM, std::chrono::milliseconds bound = 15s) {
        child.signal(signal);
        return waitExit(bound);
    }
    int waitExit(std::chrono::milliseconds bound = 15s) {
        const Ending ending = child.wait(bound);
        return ending.ended && WIFEXITED(ending.status) ? WEXITSTATUS(ending.status) : -1;
    }
    std::string errors() const { return fileText(err); }

    std::string out;
    std::string err;
    ChildProcess child;
    bool started = false;
};

// GET http://127.0.0.1:PORT/PATH; the status (0: no answer) and the body.
struct Got {
    int status = 0;
    std::string body;
};
inline Got httpGet(int port, const std::string& path, const httplib::Headers& headers = {}) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(2, 0);
    client.set_read_timeout(5, 0);
    const auto result = client.Get(path, headers);
    if (!result) return {};
    return {result->status, result->body};
}

// Waits until `done()` holds, at most `bound`.
template <class Predicate> bool waitFor(Predicate done, std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// A sample's value in Prometheus text ("NAME{LABELS} VALUE"), or -1.
inline double sampleValue(const std::string& text, const std::string& series) {
    const size_t at = ("\n" + text).find("\n" + series + " ");
    if (at == std::string::npos) return -1;
    return std::stod(text.substr(at + series.size() + 1));
}

} // namespace deckhand::test
