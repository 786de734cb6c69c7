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
        telnet::Reader reader;
        std::vector<uint8_t> pending; // data read but not yet handed out
        bool closed = false;          // the server closed the connection
        // Telnet options: the server's answer to our WILL COM-PORT-OPTION.
        std::optional<bool> comPortAccepted;
        std::vector<uint16_t> optionsAnswered; // verb << 8 | option, each said once
        // Answers to COM-PORT-OPTION commands, by server code.
        std::map<uint8_t, std::vector<uint8_t>> answers;
        std::optional<PortSettings> negotiated;
        bool negotiationFailed = false;
    };

    Line* find(int fd);
    // Reads what the socket holds (waiting up to `waitMs` for the first byte
    // when there is none), strips Telnet and acts on its commands. False when
    // the connection failed or closed; errno then says why (0 for a close).
    // `got`, when given, counts the bytes taken off the socket.
    bool pump(int fd, Line& line, int waitMs, size_t* got = nullptr);
    void handle(int fd, Line& line, const telnet::Event& event);
    bool sendAll(int fd, const std::vector<uint8_t>& bytes);
    int negotiate(int fd, Line& line, const PortSettings& wanted);
    int fail(int error, std::string reason);

    std::map<int, Line> m_lines;
    std::string m_failure;
};

} // namespace deckhand
