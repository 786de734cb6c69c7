// SPDX-License-Identifier: MIT
// A network line's socket: reading what came (waiting within a bound) and sending with a deadline.
#include "serial/network_connect.h"
#include "serial/network_syscalls.h"

#include <array>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace deckhand {

bool NetworkSyscalls::pump(int fd, Line& line, int waitMs, size_t* got, bool interruptible) {
    if (got != nullptr) *got = 0;
    if (line.closed) {
        errno = 0;
        return false;
    }
    const int ready = waitOn(fd, POLLIN, waitMs, interruptible);
    if (ready < 0) return false;
    if (ready == 0) return true;
    std::array<uint8_t, 4096> chunk{};
    const ssize_t count = ::recv(fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
    if (count == 0) {
        line.closed = true;
        errno = 0;
        return false;
    }
    if (count < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (got != nullptr) *got = static_cast<size_t>(count);
    line.in.receive(Bytes(chunk.data(), static_cast<size_t>(count)));
    sendQueued(fd, line);
    if (line.in.outgoingOverflow) {
        // A server that asks and never reads the answers is not a line.
        line.closed = true;
        errno = ENOBUFS;
        return false;
    }
    return true;
}

int NetworkSyscalls::waitOn(int fd, short events, int waitMs, bool interruptible) const {
    std::array<struct pollfd, 2> waiting{};
    waiting[0] = {fd, events, 0};
    waiting[1] = {m_interrupt, POLLIN, 0};
    const nfds_t count = interruptible && m_interrupt >= 0 ? 2 : 1;
    const int ready = ::poll(waiting.data(), count, waitMs);
    if (ready < 0) return errno == EINTR ? 0 : -1;
    if (count == 2 && (waiting[1].revents & POLLIN) != 0) {
        errno = EINTR;
        return -1;
    }
    return waiting[0].revents != 0 ? 1 : 0;
}

void NetworkSyscalls::sendQueued(int fd, Line& line) {
    std::vector<uint8_t>& queued = line.in.outgoing;
    while (!queued.empty()) {
        const ssize_t n = ::send(fd, queued.data(), queued.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return; // full, or failing: the next send finds out
        queued.erase(queued.begin(), queued.begin() + n);
    }
}

bool NetworkSyscalls::sendAll(int fd, Line& line, Bytes bytes, int timeoutMs) {
    const Deadline deadline = deadlineIn(timeoutMs);
    std::vector<uint8_t>& queued = line.in.outgoing;
    const size_t before = queued.size();
    if (!line.in.queue(bytes)) {
        errno = ENOBUFS;
        return false;
    }
    size_t sent = 0; // of the queue as it stands now
    while (sent < queued.size()) {
        const ssize_t n =
            ::send(fd, queued.data() + sent, queued.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
        const int left = millisecondsLeft(deadline);
        if (left == 0) {
            errno = ETIMEDOUT;
            break;
        }
        if (waitOn(fd, POLLOUT, left, true) < 0) break;
    }
    const int error = errno;
    queued.erase(queued.begin(), queued.begin() + static_cast<std::ptrdiff_t>(sent));
    if (queued.empty()) return true;
    // Bytes of which nothing left are taken back; a part already sent must
    // be followed by the rest, or the stream would be torn.
    if (sent <= before) queued.resize(queued.size() - bytes.size());
    errno = error;
    return false;
}

} // namespace deckhand
