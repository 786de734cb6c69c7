// SPDX-License-Identifier: MIT
// Hostile clients of an HTTP server on 127.0.0.1, each on a thread of its
// own: idle connections until the server's queues are full, a request line
// that never ends, requests pipelined on a connection never read.
#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace deckhand::test {

using namespace std::chrono_literals;

// A connection within `boundMs` (a full backlog drops the handshake, which
// would otherwise be retried for minutes), whose sends give up after 200 ms.
inline int connectLoopback(int port, int boundMs = 300) {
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

// The clients, each on a thread of its own, until stop.
class HostileClients {
public:
    HostileClients(int port, int idle) {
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
            std::string chunk(size_t{64} * 1024, 'x');
            while (!m_stop) {
                const int fd = connectLoopback(port);
                if (fd < 0) continue;
                const std::string start = "GET /metrics?";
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
                    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL | MSG_DONTWAIT) <=
                        0)
                        std::this_thread::sleep_for(10ms);
                ::close(fd);
            }
        });
    }
    ~HostileClients() {
        m_stop = true;
        for (std::thread& t : m_threads)
            t.join();
        for (const int fd : m_idle)
            ::close(fd);
    }
    HostileClients(const HostileClients&) = delete;
    HostileClients& operator=(const HostileClients&) = delete;
    size_t idle() const { return m_idle.size(); }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_hugeSent{0};
    std::vector<int> m_idle;
    std::vector<std::thread> m_threads;
};

} // namespace deckhand::test
