// SPDX-License-Identifier: MIT
// Lines behind a network serial server, under the same calls as a device:
// "tcp://HOST:PORT" passes bytes as they are, "rfc2217://HOST:PORT" speaks
// Telnet with the COM-PORT-OPTION and sets the server's port to the line's
// settings. Every other path goes to the POSIX calls.
#pragma once

#include "serial/network_address.h"
#include "serial/network_connect.h"
#include "serial/network_receiver.h"
#include "serial/syscalls.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace deckhand {

// How long a connection, and the server's answer to the line settings, may take.
inline constexpr int kNetworkTimeoutMs = 3000;
// How long a write of the deck's bytes may wait for the server to take them:
// as long as the deck has to answer.
inline constexpr int kNetworkWriteTimeoutMs = 500;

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
    int continueSetup(int fd, int& waitMs) override;
    std::string failureReason() const override { return m_failure; }

    bool isNetworkLine(int fd) const { return m_lines.count(fd) != 0; }
    // A descriptor that, once readable, ends a wait for the server early
    // (the call fails with EINTR): the program's stop signals. -1 for none.
    void setInterruptDescriptor(int fd) { m_interrupt = fd; }
    // On, tcsetattr() of an RFC 2217 line only starts asking the server for
    // the settings and returns; continueSetup() carries the negotiation on
    // without waiting, for a caller that waits in its event loop (the
    // window). Off (deckhand-cli), tcsetattr() waits for the answers within
    // kNetworkTimeoutMs, ended early by the interrupt descriptor.
    void setSetupInLoop(bool on) { m_setupInLoop = on; }

private:
    // The settings a COM-PORT-OPTION server is asked for.
    struct PortSettings {
        uint32_t baud = 0;
        uint8_t dataSize = 0;
        uint8_t parity = 0;
        uint8_t stopSize = 0;
        bool operator==(const PortSettings&) const = default;
    };

    // A COM-PORT negotiation under way: the settings asked for, whether the
    // server took the option and was sent them, and when it is given up.
    struct Negotiation {
        PortSettings wanted;
        bool asked = false;
        Deadline deadline;
    };

    struct Line {
        NetworkAddress address;
        struct termios settings {};
        NetworkReceiver in;
        bool closed = false; // the server closed the connection
        std::optional<PortSettings> negotiated;
        std::optional<Negotiation> negotiating;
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
    // RFC 2217: asks the server for the settings in `attrs` unless they
    // are set already, or a negotiation failed before; -1 when it fails.
    int askForSettings(int fd, Line& line, const struct termios& attrs);
    // Takes in what the server sent (a bounded amount, without waiting) and
    // moves the negotiation on: 1 when the settings are set, 0 while it
    // waits, -1 when it failed (the line's negotiation then ends for good).
    int advance(int fd, Line& line);
    // The negotiation failed: why in words, for `error` while waiting for `what`.
    int noAnswer(Line& line, const char* what, int error);
    int fail(int error, std::string reason);

    std::map<int, Line> m_lines;
    std::string m_failure;
    int m_interrupt = -1;
    bool m_setupInLoop = false;
};

} // namespace deckhand
