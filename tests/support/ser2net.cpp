// SPDX-License-Identifier: MIT
// A real ser2net for the tests, on loopback only.
#include "support/ser2net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace deckhand::test {

namespace {

bool executable(const std::string& path) {
    return ::access(path.c_str(), X_OK) == 0;
}

} // namespace

std::string Ser2net::program() {
    // sbin folders are often not on an ordinary user's PATH.
    std::vector<std::string> folders;
    if (const char* path = std::getenv("PATH")) {
        std::stringstream stream(path);
        std::string folder;
        while (std::getline(stream, folder, ':'))
            if (!folder.empty()) folders.push_back(folder);
    }
    folders.insert(folders.end(), {"/usr/sbin", "/sbin", "/usr/local/sbin"});
    for (const auto& folder : folders)
        if (executable(folder + "/ser2net")) return folder + "/ser2net";
    return {};
}

int freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    struct sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

bool listensOnLoopback(int port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", static_cast<unsigned>(port));
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot;
        std::string local;
        std::string remote;
        std::string state;
        fields >> slot >> local >> remote >> state;
        if (local == wanted && state == "0A") return true; // 0A: LISTEN
    }
    return false;
}

Ser2net::Ser2net(const std::string& device, Mode mode, const std::string& serial) : m_mode(mode) {
    const std::string binary = program();
    if (binary.empty()) {
        m_error = "ser2net is not installed";
        return;
    }
    char folder[] = "/tmp/deckhand-ser2net-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        m_error = std::string("mkdtemp: ") + std::strerror(errno);
        return;
    }
    m_folder = folder;
    m_port = freeLoopbackPort();
    if (m_port == 0) {
        m_error = "no free loopback port";
        return;
    }
    const std::string config = m_folder + "/ser2net.yaml";
    {
        std::ofstream file(config);
        file << "%YAML 1.1\n---\n"
             << "connection: &deck\n"
             << "  accepter: " << (mode == Mode::Rfc2217 ? "telnet(rfc2217),tcp," : "tcp,")
             << "127.0.0.1," << m_port << "\n"
             << "  connector: serialdev," << device << "," << serial << ",local\n";
    }
    const std::string pidFile = m_folder + "/ser2net.pid";
    const std::string logFile = m_folder + "/ser2net.log";
    // -n: stay in the foreground, our child; -u: no UUCP lock files.
    std::vector<std::string> words = {binary, "-n", "-u", "-c", config, "-P", pidFile};
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    const pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid < 0) {
        m_error = std::string("fork: ") + std::strerror(errno);
        return;
    }
    if (m_pid == 0) {
        // Should the test die without its destructor, ser2net goes with it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        const int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (log >= 0) {
            ::dup2(log, 1);
            ::dup2(log, 2);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        if (listensOnLoopback(m_port)) {
            m_listening = true;
            return;
        }
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            std::ifstream log(logFile);
            std::stringstream text;
            text << log.rdbuf();
            m_error = "ser2net ended at start-up: " + text.str();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_error = "ser2net did not listen within 10 s";
}

Ser2net::~Ser2net() {
    stop();
    if (!m_folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
}

void Ser2net::stop() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (::waitpid(m_pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= end) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_pid = -1;
}

std::string Ser2net::url() const {
    return std::string(m_mode == Mode::Rfc2217 ? "rfc2217://" : "tcp://") +
           "127.0.0.1:" + std::to_string(m_port);
}

} // namespace deckhand::test
