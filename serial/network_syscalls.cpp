// SPDX-License-Identifier: MIT
// Lines behind a network serial server: connecting, Telnet and the
// COM-PORT-OPTION, and reads that wait as the line's settings say.
#include "serial/network_syscalls.h"

#include "protocol/format.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace deckhand {

namespace {

constexpr std::string_view kRawScheme = "tcp://";
constexpr std::string_view kRfc2217Scheme = "rfc2217://";

using Deadline = std::chrono::steady_clock::time_point;

Deadline deadlineIn(int milliseconds) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
}

int millisecondsLeft(Deadline deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    return left > 0 ? static_cast<int>(left) : 0;
}

std::string portProblem(std::string_view port) {
    const bool digits =
        !port.empty() && port.size() <= 5 &&
        std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || std::stoi(std::string(port)) < 1 || std::stoi(std::string(port)) > 65535)
        return "the port must be a number from 1 to 65535";
    return {};
}

std::string hostProblem(std::string_view host) {
    if (host.empty()) return "the host is empty";
    for (const char c : host)
        if (c == '/' || c == '[' || c == ']' || c == '@' || static_cast<unsigned char>(c) <= ' ')
            return "the host may not hold spaces, slashes, brackets or @";
    return {};
}

// "HOST:PORT", brackets around an IPv6 literal.
std::string hostAndPort(const NetworkAddress& address) {
    const bool v6 = address.host.find(':') != std::string::npos;
    return (v6 ? "[" + address.host + "]" : address.host) + ":" + address.port;
}

// The settings openLine makes, so that a network line reads back as a
// device set up for the protocol would.
struct termios lineSettings() {
    struct termios settings {};
    cfmakeraw(&settings);
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 5;
    cfsetspeed(&settings, B38400);
    settings.c_cflag |= (CS8 | CREAD | PARENB | PARODD | CLOCAL);
    return settings;
}

uint8_t dataSizeOf(tcflag_t cflag) {
    switch (cflag & CSIZE) {
    case CS5: return 5;
    case CS6: return 6;
    case CS7: return 7;
    default: return 8;
    }
}

const char* parityName(uint8_t parity) {
    switch (parity) {
    case telnet::kParityNone: return "none";
    case telnet::kParityOdd: return "odd";
    case telnet::kParityEven: return "even";
    default: return "unknown";
    }
}

uint32_t bigEndian(const std::vector<uint8_t>& bytes) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4 && i < bytes.size(); ++i)
        value = (value << 8U) | bytes[i];
    return value;
}

} // namespace

std::string_view networkScheme(std::string_view name) {
    if (name.starts_with(kRawScheme)) return kRawScheme;
    if (name.starts_with(kRfc2217Scheme)) return kRfc2217Scheme;
    return {};
}

std::optional<NetworkAddress> parseNetworkAddress(std::string_view name, std::string* problem) {
    const std::string_view scheme = networkScheme(name);
    if (scheme.empty()) return std::nullopt;
    auto bad = [&](std::string words) -> std::optional<NetworkAddress> {
        if (problem != nullptr) *problem = std::move(words);
        return std::nullopt;
    };
    NetworkAddress address;
    address.kind = scheme == kRawScheme ? NetworkAddress::Kind::Raw : NetworkAddress::Kind::Rfc2217;
    std::string_view rest = name.substr(scheme.size());
    std::string_view host;
    std::string_view port;
    if (rest.starts_with('[')) {
        const size_t close = rest.find(']');
        if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
            return bad("write it as " + std::string(scheme) + "[IPV6]:PORT");
        host = rest.substr(1, close - 1);
        port = rest.substr(close + 2);
    } else {
        const size_t colon = rest.rfind(':');
        if (colon == std::string_view::npos)
            return bad("write it as " + std::string(scheme) + "HOST:PORT");
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (host.find(':') != std::string_view::npos)
            return bad("put an IPv6 address in brackets: " + std::string(scheme) + "[IPV6]:PORT");
    }
    if (std::string words = networkAddressProblem(host, port); !words.empty())
        return bad(std::move(words));
    address.host = host;
    address.port = port;
    return address;
}

std::string networkAddressProblem(std::string_view host, std::string_view port) {
    std::string words = hostProblem(host);
    if (words.empty()) words = portProblem(port);
    return words;
}

std::string networkPortName(const NetworkAddress& address) {
    return std::string(address.kind == NetworkAddress::Kind::Raw ? kRawScheme : kRfc2217Scheme) +
           hostAndPort(address);
}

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
    const std::string where = hostAndPort(*address);

    struct addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    struct addrinfo* found = nullptr;
    const int resolved =
        ::getaddrinfo(address->host.c_str(), address->port.c_str(), &hints, &found);
    if (resolved != 0) {
        const std::string why =
            resolved == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(resolved);
        return fail(EHOSTUNREACH,
                    format("cannot resolve %s: %s", address->host.c_str(), why.c_str()));
    }

    // Every address the name has, in the resolver's order, within one bound.
    const Deadline deadline = deadlineIn(kNetworkTimeoutMs);
    int fd = -1;
    int lastError = ETIMEDOUT;
    for (const struct addrinfo* entry = found; entry != nullptr && fd < 0; entry = entry->ai_next) {
        const int candidate =
            ::socket(entry->ai_family, entry->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                     entry->ai_protocol);
        if (candidate < 0) {
            lastError = errno;
            continue;
        }
        int error = 0;
        if (::connect(candidate, entry->ai_addr, entry->ai_addrlen) != 0) {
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
        if (error == 0) {
            fd = candidate;
        } else {
            ::close(candidate);
            lastError = error;
            if (error == ETIMEDOUT) break;
        }
    }
    ::freeaddrinfo(found);
    if (fd < 0) {
        if (lastError == ECONNREFUSED) return fail(ECONNREFUSED, "connection refused by " + where);
        if (lastError == ETIMEDOUT)
            return fail(ETIMEDOUT, format("no answer from %s within %d s", where.c_str(),
                                          kNetworkTimeoutMs / 1000));
        return fail(lastError,
                    format("cannot connect to %s: %s", where.c_str(), std::strerror(lastError)));
    }

    // A 9-pin command is a few bytes that must leave at once.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    Line& line = m_lines[fd];
    line = Line{};
    line.address = *address;
    line.settings = lineSettings();
    line.in.telnet = address->kind == NetworkAddress::Kind::Rfc2217;
    if (line.in.telnet && !sendAll(fd, line, telnet::command(telnet::kWILL, telnet::kComPortOption),
                                   kNetworkTimeoutMs)) {
        const int error = errno;
        close(fd);
        return fail(error, format("cannot talk to %s: %s", where.c_str(), std::strerror(error)));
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
    if (line->address.kind == NetworkAddress::Kind::Rfc2217) {
        PortSettings wanted;
        wanted.baud = static_cast<uint32_t>(speedToBaud(cfgetospeed(attrs)));
        wanted.dataSize = dataSizeOf(attrs->c_cflag);
        wanted.parity = (attrs->c_cflag & PARENB) == 0   ? telnet::kParityNone
                        : (attrs->c_cflag & PARODD) != 0 ? telnet::kParityOdd
                                                         : telnet::kParityEven;
        wanted.stopSize = (attrs->c_cflag & CSTOPB) != 0 ? 2 : 1;
        // A failed negotiation is not tried again: the line is closed after
        // it, and its close has nothing to put back.
        if (line->negotiated != wanted && !line->negotiationFailed) {
            if (negotiate(fd, *line, wanted) == -1) {
                line->negotiationFailed = true;
                return -1;
            }
        }
    }
    line->settings = *attrs;
    return 0;
}

int NetworkSyscalls::negotiate(int fd, Line& line, const PortSettings& wanted) {
    const std::string where = hostAndPort(line.address);
    const Deadline deadline = deadlineIn(kNetworkTimeoutMs);
    auto noAnswer = [&](const char* what) {
        if (line.closed || errno == ECONNRESET || errno == EPIPE)
            return fail(ECONNRESET, format("%s closed the connection", where.c_str()));
        if (errno != 0 && errno != ETIMEDOUT)
            return fail(errno,
                        format("connection to %s failed: %s", where.c_str(), std::strerror(errno)));
        return fail(ETIMEDOUT, format("no answer from %s to %s within %d s", where.c_str(), what,
                                      kNetworkTimeoutMs / 1000));
    };
    // Waits for `done`, reading the server until the deadline.
    auto waitFor = [&](auto done) {
        while (!done()) {
            const int left = millisecondsLeft(deadline);
            if (left == 0) {
                errno = ETIMEDOUT;
                return false;
            }
            errno = 0;
            if (!pump(fd, line, left)) return false;
        }
        return true;
    };

    if (!waitFor([&] { return line.in.comPortAccepted.has_value(); }))
        return noAnswer("the COM-PORT option");
    if (!*line.in.comPortAccepted)
        return fail(EPROTO, format("%s refused the COM-PORT option (RFC 2217)", where.c_str()));

    const uint8_t baud[] = {telnet::kSetBaudRate, static_cast<uint8_t>(wanted.baud >> 24U),
                            static_cast<uint8_t>(wanted.baud >> 16U),
                            static_cast<uint8_t>(wanted.baud >> 8U),
                            static_cast<uint8_t>(wanted.baud)};
    const uint8_t dataSize[] = {telnet::kSetDataSize, wanted.dataSize};
    const uint8_t parity[] = {telnet::kSetParity, wanted.parity};
    const uint8_t stopSize[] = {telnet::kSetStopSize, wanted.stopSize};
    const uint8_t codes[] = {telnet::kSetBaudRate, telnet::kSetDataSize, telnet::kSetParity,
                             telnet::kSetStopSize};
    auto answerCode = [](uint8_t code) {
        return static_cast<uint8_t>(code + telnet::kServerOffset);
    };
    for (const uint8_t code : codes)
        line.in.answers.erase(answerCode(code));
    std::vector<uint8_t> request;
    for (const Bytes payload : {Bytes(baud), Bytes(dataSize), Bytes(parity), Bytes(stopSize)}) {
        const auto bytes = telnet::subnegotiation(telnet::kComPortOption, payload);
        request.insert(request.end(), bytes.begin(), bytes.end());
    }
    if (!sendAll(fd, line, request, millisecondsLeft(deadline)))
        return fail(errno, format("cannot talk to %s: %s", where.c_str(), std::strerror(errno)));
    const bool answered = waitFor([&] {
        return std::all_of(std::begin(codes), std::end(codes), [&](uint8_t code) {
            return line.in.answers.count(answerCode(code)) != 0;
        });
    });
    if (!answered) return noAnswer("the line settings");

    auto answer = [&](uint8_t code) { return line.in.answers[answerCode(code)]; };
    const uint32_t baudSet = bigEndian(answer(telnet::kSetBaudRate));
    if (answer(telnet::kSetBaudRate).size() != 4 || baudSet != wanted.baud)
        return fail(EPROTO, format("%s set %u baud when asked for %u", where.c_str(), baudSet,
                                   wanted.baud));
    const std::vector<uint8_t> dataSizeSet = answer(telnet::kSetDataSize);
    if (dataSizeSet.size() != 1 || dataSizeSet[0] != wanted.dataSize)
        return fail(EPROTO, format("%s refused %u data bits", where.c_str(), wanted.dataSize));
    const std::vector<uint8_t> paritySet = answer(telnet::kSetParity);
    if (paritySet.size() != 1 || paritySet[0] != wanted.parity)
        return fail(EPROTO,
                    format("%s refused %s parity", where.c_str(), parityName(wanted.parity)));
    const std::vector<uint8_t> stopSizeSet = answer(telnet::kSetStopSize);
    if (stopSizeSet.size() != 1 || stopSizeSet[0] != wanted.stopSize)
        return fail(EPROTO, format("%s refused %u stop bits", where.c_str(), wanted.stopSize));
    line.negotiated = wanted;
    return 0;
}

void NetworkReceiver::receive(Bytes bytes) {
    if (!telnet) {
        pending.insert(pending.end(), bytes.begin(), bytes.end());
    } else {
        std::vector<telnet::Event> events;
        reader.feed(bytes, pending, events);
        for (const telnet::Event& event : events)
            handle(event);
    }
    if (pending.size() > kMaxNetworkPending) {
        // The newest bytes are the ones a reply can be in.
        const size_t excess = pending.size() - kMaxNetworkPending;
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(excess));
        dropped += excess;
    }
}

bool NetworkReceiver::queue(Bytes bytes) {
    if (outgoing.size() + bytes.size() > kMaxNetworkOutgoing) return false;
    outgoing.insert(outgoing.end(), bytes.begin(), bytes.end());
    return true;
}

void NetworkReceiver::handle(const telnet::Event& event) {
    using telnet::Event;
    if (event.kind == Event::Kind::Subnegotiation) {
        if (event.option == telnet::kComPortOption && !event.cut && !event.data.empty() &&
            event.data[0] >= telnet::kServerOffset)
            answers[event.data[0]] = std::vector<uint8_t>(event.data.begin() + 1, event.data.end());
        return;
    }
    const uint8_t option = event.option;
    const bool wanted = option == telnet::kBinaryOption ||
                        option == telnet::kSuppressGoAheadOption ||
                        option == telnet::kComPortOption;
    // Answers are queued, never sent from here: a server that stops reading
    // must not hold the read that found its request.
    auto answerOnce = [&](uint8_t verb) {
        const auto key = static_cast<uint16_t>(verb << 8U | option);
        if (std::find(optionsAnswered.begin(), optionsAnswered.end(), key) != optionsAnswered.end())
            return;
        optionsAnswered.push_back(key);
        if (!queue(telnet::command(verb, option))) outgoingOverflow = true;
    };
    switch (event.verb) {
    case telnet::kDO:
        if (option == telnet::kComPortOption)
            comPortAccepted = true; // the answer to our WILL
        else
            answerOnce(wanted ? telnet::kWILL : telnet::kWONT);
        break;
    case telnet::kDONT:
        if (option == telnet::kComPortOption) comPortAccepted = false;
        break;
    case telnet::kWILL: answerOnce(wanted ? telnet::kDO : telnet::kDONT); break;
    default: break; // WONT needs no answer; NOP and the like carry nothing
    }
}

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
