// SPDX-License-Identifier: MIT
// Hostile clients of the monitor's metrics server on 127.0.0.1: hundreds of
// idle connections, a request that never ends, a client that asks and never
// reads. The links are read all the same, the process's memory and threads
// stay bounded, and the server answers again once they have gone.
#include "machine_room_rig.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <poll.h>

namespace deckhand::test {
namespace {

// A connection within `boundMs` (a full backlog drops the handshake, which
// would otherwise be retried for minutes), whose sends give up after 200 ms.
int connectLoopback(int port, int boundMs = 300) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        if (errno != EINPROGRESS || ::poll(&p, 1, boundMs) != 1 ||
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
            ::close(fd);
            return -1;
        }
    }
    ::fcntl(fd, F_SETFL, 0);
    timeval bound{0, 200'000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    return fd;
}

// A field of /proc/PID/status in kB (VmRSS) or as a count (Threads).
long statusField(pid_t pid, const std::string& field) {
    std::istringstream in(fileText("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return -1;
}

// The clients, each on a thread of its own, until stop.
class Assault {
public:
    Assault(int port, int idle) {
        // Until the server's queues and the kernel's backlog are full.
        for (int i = 0, refused = 0; i < idle && refused < 5; ++i) {
            const int fd = connectLoopback(port, 50);
            if (fd >= 0)
                m_idle.push_back(fd);
            else
                ++refused;
        }
        // A header line that never ends, sent as fast as the server takes it.
        m_threads.emplace_back([this, port] {
            std::string chunk(64 * 1024, 'x');
            while (!m_stop) {
                const int fd = connectLoopback(port);
                if (fd < 0) continue;
                const std::string start = "GET /metrics?" ;
                (void)::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
                for (int i = 0; i < 2000 && !m_stop; ++i)
                    if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0) break;
                ::close(fd);
                ++m_hugeSent;
            }
        });
        // Requests pipelined on a connection whose replies are never read.
        m_threads.emplace_back([this, port] {
            const std::string request = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
            while (!m_stop) {
                const int fd = connectLoopback(port);
                if (fd < 0) continue;
                int small = 1024;
                ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
                for (int i = 0; i < 5000 && !m_stop; ++i)
                    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL | MSG_DONTWAIT) <= 0)
                        std::this_thread::sleep_for(10ms);
                ::close(fd);
            }
        });
    }
    ~Assault() {
        m_stop = true;
        for (std::thread& t : m_threads) t.join();
        for (const int fd : m_idle) ::close(fd);
    }
    Assault(const Assault&) = delete;
    Assault& operator=(const Assault&) = delete;
    size_t idle() const { return m_idle.size(); }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_hugeSent{0};
    std::vector<int> m_idle;
    std::vector<std::thread> m_threads;
};

TEST(MetricsHostileClients, LinksReadMemoryBoundedServerBackAfterwards) {
    ScratchDir scratch;
    DeckWithTaps deck(scratch.file("a"));
    ASSERT_TRUE(deck.ok());
    const int port = freeLoopbackPort();
    const std::string config = scratch.file("monitor.yaml");
    std::ofstream(config) << "metrics: " << port << "\nlinks:\n  - name: a\n    ports: ["
                          << deck.commandTap << ", " << deck.replyTap << "]\n    jsonl: "
                          << scratch.file("a.jsonl") << "\n";
    Program monitor(scratch, "monitor", {kCliProgram, "monitor", "--config", config});
    ASSERT_TRUE(waitFor([&] { return httpGet(port, "/metrics").status == 200; }, 10s));
    const pid_t pid = monitor.child.pid();
    const long rssBefore = statusField(pid, "VmRSS");
    const long threadsBefore = statusField(pid, "Threads");

    long rssDuring = 0;
    long threadsDuring = 0;
    size_t idle = 0;
    {
        Assault assault(port, 300);
        idle = assault.idle();
        EXPECT_GE(idle, 20U);
        std::this_thread::sleep_for(500ms);
        Program poll(scratch, "poll", {kCliProgram, "poll", deck.link, "--count", "60", "--period", "0.02"});
        EXPECT_EQ(poll.waitExit(30s), 0) << poll.errors();
        std::this_thread::sleep_for(3s);
        rssDuring = statusField(pid, "VmRSS");
        threadsDuring = statusField(pid, "Threads");
    }
    size_t exchanges = 0;
    for (const auto& r : jsonLinesOf(scratch.file("a.jsonl")))
        exchanges += r.value("kind", "") == "exchange" && r.value("flags", nlohmann::json::array()).empty() ? 1 : 0;
    EXPECT_EQ(exchanges, 60U);
    // The server's threads are a fixed few, whatever the clients do; what a
    // request may hold is a few kilobytes each.
    EXPECT_LE(threadsDuring, threadsBefore);
    EXPECT_LT(rssDuring - rssBefore, 16 * 1024) << "kB before " << rssBefore << ", during "
                                                 << rssDuring;
    std::cout << "monitor RSS " << rssBefore << " kB before, " << rssDuring
              << " kB under the clients (" << idle << " idle connections); threads "
              << threadsBefore << ", " << threadsDuring << "\n";
    // Once they are gone the server answers again within its timeouts.
    EXPECT_TRUE(waitFor([&] { return httpGet(port, "/metrics").status == 200; }, 15s));
    EXPECT_EQ(monitor.end(SIGTERM), 0) << monitor.errors();
}

} // namespace
} // namespace deckhand::test
