// SPDX-License-Identifier: MIT
// Lines behind a network serial server, under the same calls as a device:
// "tcp://HOST:PORT" passes bytes as they are, "rfc2217://HOST:PORT" speaks
// Telnet with the COM-PORT-OPTION and sets the server's port to the line's
// settings. Every other path goes to the POSIX calls.
#pragma once

#include "serial/syscalls.h"
#include "serial/telnet.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace deckhand {

struct NetworkAddress {
    enum class Kind { Raw, Rfc2217 };
    Kind kind = Kind::Raw;
    std::string host; // without the brackets of an IPv6 literal
    std::string port; // 1 to 65535, in digits

    bool operator==(const NetworkAddress&) const = default;
};

// "tcp://" or "rfc2217://", or empty for a name that is no network port.
std::string_view networkScheme(std::string_view name);

// The parts of a network port name; nullopt when `name` is none, or is
// malformed (then `problem`, when given, says how).
std::optional<NetworkAddress> parseNetworkAddress(std::string_view name,
                                                  std::string* problem = nullptr);

// What is wrong with a host and a port typed by the operator, in words, or
// empty when they make a name.
std::string networkAddressProblem(std::string_view host, std::string_view port);

// The port name for `address`, brackets around an IPv6 literal.
std::string networkPortName(const NetworkAddress& address);

// How long a connection, and the server's answer to the line settings, may take.
inline constexpr int kNetworkTimeoutMs = 3000;
// How long a write of the deck's bytes may wait for the server to take them:
// as long as the deck has to answer.
inline constexpr int kNetworkWriteTimeoutMs = 500;
// Data read from a server and not yet handed out is kept up to this many
// bytes; older bytes are dropped beyond it (a server that floods while the
// line settings are awaited cannot grow memory).
inline constexpr size_t kMaxNetworkPending = size_t{64} * 1024;
// Telnet answers waiting for a server that does not read are kept up to this
// many bytes; the connection counts as failed beyond it.
inline constexpr size_t kMaxNetworkOutgoing = size_t{16} * 1024;

// What comes in on a network line, taken apart without a system call: data
// for reads (bounded by kMaxNetworkPending), and for Telnet the answers to
// the server's option requests (queued in `outgoing`, each said once) and
// its COM-PORT-OPTION answers.
struct NetworkReceiver {
    bool telnet = false;
    telnet::Reader reader;
    std::vector<uint8_t> pending;  // data read but not yet handed out
    size_t dropped = 0;            // data bytes dropped past kMaxNetworkPending
    std::vector<uint8_t> outgoing; // bytes to send before any other
    bool outgoingOverflow = false; // an option answer did not fit in kMaxNetworkOutgoing
    // Telnet options: the server's answer to our WILL COM-PORT-OPTION.
    std::optional<bool> comPortAccepted;
    std::vector<uint16_t> optionsAnswered; // verb << 8 | option, each said once
    // Answers to COM-PORT-OPTION commands, by server code.
    std::map<uint8_t, std::vector<uint8_t>> answers;

    // Takes in what the socket gave.
    void receive(Bytes bytes);
    // Queues `bytes` to be sent; false (nothing queued) when they do not fit.
    bool queue(Bytes bytes);

private:
    void handle(const telnet::Event& event);
};

class NetworkSyscalls : public Syscalls {
public:
    NetworkSyscalls() = default;
    ~NetworkSyscalls() override;
    NetworkSyscalls(const NetworkSyscalls&) = delete;
    NetworkSyscalls& operator=(const NetworkSyscalls&) = delete;

    int open(const char* path, int flags) override;
    int close(int fd) override;
    int ioctlExclusive(int fd) override;
    int ioctlNotExclusive(int fd) override;
    int ioctlGetExclusive(int fd, int* set) override;
    int ioctlModemLines(int fd, int* bits) override;
    int flock(int fd, int operation) override;
    int fcntlSetFlags(int fd, int flags) override;
    int tcgetattr(int fd, struct termios* attrs) override;
    int tcsetattr(int fd, int when, const struct termios* attrs) override;
    int tcflush(int fd, int queue) override;
    int tcdrain(int fd) override;
    ssize_t read(int fd, void* buffer, size_t count) override;
    ssize_t write(int fd, const void* buffer, size_t count) override;
    bool pollHangup(int fd) override;
    ssize_t readReady(int fd, void* buffer, size_t count) override;
    bool inputWaiting(int fd) override;
    std::string failureReason() const override { return m_failure; }

    bool isNetworkLine(int fd) const { return m_lines.count(fd) != 0; }
    // A descriptor that, once readable, ends a wait for the server early
    // (the call fails with EINTR): the program's stop signals. -1 for none.
    void setInterruptDescriptor(int fd) { m_interrupt = fd; }

private:
    // The settings a COM-PORT-OPTION server is asked for.
    struct PortSettings {
        uint32_t baud = 0;
        uint8_t dataSize = 0;
        uint8_t parity = 0;
        uint8_t stopSize = 0;
        bool operator==(const PortSettings&) const = default;
    };

    struct Line {
        NetworkAddress address;
        struct termios settings {};
        NetworkReceiver in;
        bool closed = false; // the server closed the connection
        std::optional<PortSettings> negotiated;
        bool negotiationFailed = false;
    };

    Line* find(int fd);
    // Reads what the socket holds (waiting up to `waitMs` for the first byte
    // when there is none), strips Telnet and acts on its commands. False when
    // the connection failed or closed; errno then says why (0 for a close).
    // `got`, when given, counts the bytes taken off the socket.
    // `interruptible`: the interrupt descriptor ends the wait too.
    bool pump(int fd, Line& line, int waitMs, size_t* got = nullptr, bool interruptible = true);
    // Sends what is queued, then `bytes`, within `timeoutMs`. On a timeout
    // or an interrupt, bytes of which nothing was sent are taken back.
    bool sendAll(int fd, Line& line, Bytes bytes, int timeoutMs);
    // Sends what the socket takes now of the queued answers, without waiting.
    void sendQueued(int fd, Line& line);
    // Waits for `events` on `fd` up to `waitMs`: 1 when they came, 0 when
    // not; -1 with EINTR when `interruptible` and the interrupt descriptor
    // became readable, -1 with errno when poll() failed.
    int waitOn(int fd, short events, int waitMs, bool interruptible) const;
    int negotiate(int fd, Line& line, const PortSettings& wanted);
    int fail(int error, std::string reason);

    std::map<int, Line> m_lines;
    std::string m_failure;
    int m_interrupt = -1;
};

} // namespace deckhand
