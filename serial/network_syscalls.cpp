// SPDX-License-Identifier: MIT
// Network lines under the system-call seam: a device's calls answered for a socket.
#include "serial/network_syscalls.h"
#include "serial/line.h"
#include "serial/network_connect.h"

#include "protocol/format.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace deckhand {

NetworkSyscalls::~NetworkSyscalls() {
    for (const auto& entry : m_lines)
        ::close(entry.first);
}

NetworkSyscalls::Line* NetworkSyscalls::find(int fd) {
    const auto found = m_lines.find(fd);
    return found == m_lines.end() ? nullptr : &found->second;
}

int NetworkSyscalls::fail(int error, std::string reason) {
    m_failure = std::move(reason);
    errno = error;
    return -1;
}

int NetworkSyscalls::open(const char* path, int flags) {
    m_failure.clear();
    if (networkScheme(path).empty()) return Syscalls::open(path, flags);
    std::string problem;
    const std::optional<NetworkAddress> address = parseNetworkAddress(path, &problem);
    if (!address) return fail(EINVAL, format("%s is no network port: %s", path, problem.c_str()));
    std::string reason;
    const int fd = connectWithin(*address, kNetworkTimeoutMs, reason);
    if (fd < 0) return fail(errno, reason);
    Line& line = m_lines[fd];
    line = Line{};
    line.address = *address;
    line.settings = protocolLineSettings({});
    line.in.telnet = address->kind == NetworkAddress::Kind::Rfc2217;
    if (line.in.telnet && !sendAll(fd, line, telnet::command(telnet::kWILL, telnet::kComPortOption),
                                   kNetworkTimeoutMs)) {
        const int error = errno;
        close(fd);
        return fail(error, format("cannot talk to %s: %s", networkHostAndPort(*address).c_str(),
                                  std::strerror(error)));
    }
    return fd;
}

int NetworkSyscalls::close(int fd) {
    m_lines.erase(fd);
    return Syscalls::close(fd);
}

// The exclusive flag, the lock, the modem lines and the blocking flag belong
// to a device; the server holds its port for one connection at a time.
int NetworkSyscalls::ioctlExclusive(int fd) {
    return find(fd) != nullptr ? 0 : Syscalls::ioctlExclusive(fd);
}
int NetworkSyscalls::ioctlNotExclusive(int fd) {
    return find(fd) != nullptr ? 0 : Syscalls::ioctlNotExclusive(fd);
}
int NetworkSyscalls::ioctlGetExclusive(int fd, int* set) {
    if (find(fd) == nullptr) return Syscalls::ioctlGetExclusive(fd, set);
    *set = 0;
    return 0;
}
int NetworkSyscalls::ioctlModemLines(int fd, int* bits) {
    if (find(fd) == nullptr) return Syscalls::ioctlModemLines(fd, bits);
    *bits = 0;
    return 0;
}
int NetworkSyscalls::flock(int fd, int operation) {
    return find(fd) != nullptr ? 0 : Syscalls::flock(fd, operation);
}
int NetworkSyscalls::fcntlSetFlags(int fd, int flags) {
    // The socket stays non-blocking: read and write wait with poll().
    return find(fd) != nullptr ? 0 : Syscalls::fcntlSetFlags(fd, flags);
}
int NetworkSyscalls::tcdrain(int fd) {
    return find(fd) != nullptr ? 0 : Syscalls::tcdrain(fd);
}

int NetworkSyscalls::tcgetattr(int fd, struct termios* attrs) {
    Line* line = find(fd);
    if (line == nullptr) return Syscalls::tcgetattr(fd, attrs);
    *attrs = line->settings;
    return 0;
}

int NetworkSyscalls::tcsetattr(int fd, int when, const struct termios* attrs) {
    m_failure.clear();
    Line* line = find(fd);
    if (line == nullptr) return Syscalls::tcsetattr(fd, when, attrs);
    if (line->address.kind == NetworkAddress::Kind::Rfc2217 &&
        askForSettings(fd, *line, *attrs) == -1)
        return -1;
    line->settings = *attrs;
    return 0;
}

ssize_t NetworkSyscalls::read(int fd, void* buffer, size_t count) {
    Line* found = find(fd);
    if (found == nullptr) return Syscalls::read(fd, buffer, count);
    Line& line = *found;
    // As a device with VMIN 0 does: wait up to VTIME tenths for a first byte.
    const Deadline deadline = deadlineIn(line.settings.c_cc[VTIME] * 100);
    for (;;) {
        std::vector<uint8_t>& pending = line.in.pending;
        if (!pending.empty()) {
            const size_t n = std::min(count, pending.size());
            std::memcpy(buffer, pending.data(), n);
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n));
            return static_cast<ssize_t>(n);
        }
        const int left = millisecondsLeft(deadline);
        // A read waits no longer than the line's settings say, and a stop
        // signal is seen by the caller after it.
        if (!pump(fd, line, left, nullptr, false)) {
            if (!line.in.pending.empty()) continue;
            return errno == 0 ? 0 : -1;
        }
        if (line.in.pending.empty() && left == 0) return 0;
    }
}

ssize_t NetworkSyscalls::readReady(int fd, void* buffer, size_t count) {
    Line* found = find(fd);
    if (found == nullptr) return Syscalls::readReady(fd, buffer, count);
    Line& line = *found;
    // What the socket holds now, without waiting; a few rounds more while
    // only Telnet commands came, bounded as tcflush is.
    for (int round = 0; round < 64 && line.in.pending.empty(); ++round) {
        size_t got = 0;
        if (!pump(fd, line, 0, &got)) return errno == 0 ? 0 : -1;
        if (got == 0) break;
    }
    const size_t n = std::min(count, line.in.pending.size());
    if (n == 0) return 0; // an empty vector's data() may be null
    std::memcpy(buffer, line.in.pending.data(), n);
    line.in.pending.erase(line.in.pending.begin(),
                          line.in.pending.begin() + static_cast<std::ptrdiff_t>(n));
    return static_cast<ssize_t>(n);
}

bool NetworkSyscalls::inputWaiting(int fd) {
    const Line* line = find(fd);
    return line != nullptr && !line->in.pending.empty();
}

ssize_t NetworkSyscalls::write(int fd, const void* buffer, size_t count) {
    Line* line = find(fd);
    if (line == nullptr) return Syscalls::write(fd, buffer, count);
    if (line->closed) {
        errno = EPIPE;
        return -1;
    }
    const Bytes data(static_cast<const uint8_t*>(buffer), count);
    const std::vector<uint8_t> bytes =
        line->in.telnet ? telnet::escape(data) : std::vector<uint8_t>(data.begin(), data.end());
    return sendAll(fd, *line, bytes, kNetworkWriteTimeoutMs) ? static_cast<ssize_t>(count) : -1;
}

int NetworkSyscalls::tcflush(int fd, int queue) {
    Line* found = find(fd);
    if (found == nullptr) return Syscalls::tcflush(fd, queue);
    Line& line = *found;
    if (queue == TCOFLUSH) return 0;
    // What stands on the socket now is as stale as a device's input queue.
    // Bounded, so that a server that never stops sending cannot hold us.
    for (int round = 0; round < 64; ++round) {
        size_t got = 0;
        if (!pump(fd, line, 0, &got, false) || got == 0) break;
    }
    line.in.pending.clear();
    if (line.in.telnet && !line.closed) {
        // Queued, not waited for: the write that follows carries it out.
        const uint8_t purge[] = {telnet::kPurgeData, telnet::kPurgeReceive};
        line.in.queue(telnet::subnegotiation(telnet::kComPortOption, purge));
        sendQueued(fd, line);
    }
    return 0;
}

bool NetworkSyscalls::pollHangup(int fd) {
    Line* line = find(fd);
    if (line == nullptr) return Syscalls::pollHangup(fd);
    if (line->closed) return true;
    struct pollfd entry {
        fd, POLLRDHUP, 0
    };
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLHUP | POLLERR | POLLRDHUP)) != 0;
}

} // namespace deckhand
