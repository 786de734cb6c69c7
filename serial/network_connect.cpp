// SPDX-License-Identifier: MIT
// Connecting to a network serial server: every address of its name, within one bound.
#include "serial/network_connect.h"

#include "protocol/format.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace deckhand {

namespace {

// Connects to one of the name's addresses before `deadline`: 0 with `fd`
// set, or the error (ETIMEDOUT when the deadline came first).
int connectOne(const struct addrinfo& entry, Deadline deadline, int& fd) {
    const int candidate = ::socket(
        entry.ai_family, entry.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, entry.ai_protocol);
    if (candidate < 0) return errno;
    int error = 0;
    if (::connect(candidate, entry.ai_addr, entry.ai_addrlen) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            struct pollfd waiting {
                candidate, POLLOUT, 0
            };
            const int ready = ::poll(&waiting, 1, millisecondsLeft(deadline));
            socklen_t length = sizeof error;
            if (ready == 1)
                ::getsockopt(candidate, SOL_SOCKET, SO_ERROR, &error, &length);
            else
                error = ETIMEDOUT;
        }
    }
    if (error == 0)
        fd = candidate;
    else
        ::close(candidate);
    return error;
}

} // namespace

int connectWithin(const NetworkAddress& address, int timeoutMs, std::string& reason) {
    const std::string where = networkHostAndPort(address);
    auto failed = [&](int error, std::string words) {
        reason = std::move(words);
        errno = error;
        return -1;
    };
    struct addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    struct addrinfo* found = nullptr;
    const int resolved = ::getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found);
    if (resolved != 0) {
        const std::string why =
            resolved == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(resolved);
        return failed(EHOSTUNREACH,
                      format("cannot resolve %s: %s", address.host.c_str(), why.c_str()));
    }

    // Every address the name has, in the resolver's order, within one bound.
    const Deadline deadline = deadlineIn(timeoutMs);
    int fd = -1;
    int lastError = ETIMEDOUT;
    for (const struct addrinfo* entry = found; entry != nullptr && fd < 0; entry = entry->ai_next) {
        const int error = connectOne(*entry, deadline, fd);
        if (error != 0) lastError = error;
        if (error == ETIMEDOUT) break;
    }
    ::freeaddrinfo(found);
    if (fd < 0) {
        if (lastError == ECONNREFUSED)
            return failed(ECONNREFUSED, "connection refused by " + where);
        if (lastError == ETIMEDOUT)
            return failed(ETIMEDOUT,
                          format("no answer from %s within %d s", where.c_str(), timeoutMs / 1000));
        return failed(lastError,
                      format("cannot connect to %s: %s", where.c_str(), std::strerror(lastError)));
    }
    // A 9-pin command is a few bytes that must leave at once.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

} // namespace deckhand
