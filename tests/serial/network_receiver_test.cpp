// SPDX-License-Identifier: MIT
// What a network line takes in: data bounded, option answers queued once, floods dropped;
// writes bounded.
#include "serial/network_syscalls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace deckhand::test {
namespace {

using telnet::kDO;
using telnet::kIAC;
using telnet::kWILL;

TEST(NetworkReceiver, KeepsTheNewestDataUpToItsBound) {
    NetworkReceiver in;
    std::vector<uint8_t> chunk(4096);
    for (size_t round = 0; round < 100; ++round) {
        for (size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<uint8_t>(round);
        in.receive(chunk);
    }
    EXPECT_EQ(in.pending.size(), kMaxNetworkPending);
    EXPECT_EQ(in.dropped, 100 * chunk.size() - kMaxNetworkPending);
    EXPECT_EQ(in.pending.back(), 99);
    EXPECT_EQ(in.pending.front(), static_cast<uint8_t>(100 - kMaxNetworkPending / chunk.size()));
}

TEST(NetworkReceiver, QueuesEachOptionAnswerOnceAndSendsNothingItself) {
    NetworkReceiver in;
    in.telnet = true;
    std::vector<uint8_t> storm;
    for (int pass = 0; pass < 10; ++pass)
        for (int option = 0; option < 256; ++option)
            for (const uint8_t verb : {kWILL, kDO})
                storm.insert(storm.end(), {kIAC, verb, static_cast<uint8_t>(option)});
    in.receive(storm);
    EXPECT_TRUE(in.pending.empty());
    // Every option but COM-PORT's DO (the answer to our WILL) is answered once.
    EXPECT_EQ(in.outgoing.size(), (2 * 256 - 1) * 3U);
    EXPECT_FALSE(in.outgoingOverflow);
    EXPECT_EQ(in.comPortAccepted, std::optional<bool>(true));
}

TEST(NetworkReceiver, AnswersPastTheirBoundAreAnOverflow) {
    NetworkReceiver in;
    in.telnet = true;
    in.outgoing.assign(kMaxNetworkOutgoing - 1, 0);
    const std::vector<uint8_t> request = {kIAC, kWILL, 1};
    in.receive(request);
    EXPECT_TRUE(in.outgoingOverflow);
    EXPECT_EQ(in.outgoing.size(), kMaxNetworkOutgoing - 1);
}

} // namespace
} // namespace deckhand::test

namespace deckhand::test {
namespace {

// A 127.0.0.1 server that accepts one connection and never reads from it.
struct DeafServer {
    DeafServer() {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 4096;
        ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        struct sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(listener, 1) == 0 &&
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
    }
    ~DeafServer() { ::close(listener); }
    DeafServer(const DeafServer&) = delete;
    DeafServer& operator=(const DeafServer&) = delete;
    int listener = -1;
    int port = 0;
};

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(NetworkWrites, AreBoundedWhenTheServerStopsReadingAndEndOnTheInterrupt) {
    DeafServer server;
    ASSERT_GT(server.port, 0);
    NetworkSyscalls calls;
    const std::string name = "tcp://127.0.0.1:" + std::to_string(server.port);
    const int fd = calls.open(name.c_str(), O_RDWR);
    ASSERT_GE(fd, 0) << calls.failureReason();
    // The connection is never accepted, so nothing is read: a small send
    // buffer fills after a few writes.
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    const std::vector<uint8_t> message(18, 0x20);
    double longest = 0;
    int error = 0;
    for (int i = 0; i < 100'000 && error == 0; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (calls.write(fd, message.data(), message.size()) < 0) error = errno;
        longest = std::max(longest, secondsSince(start));
    }
    EXPECT_EQ(error, ETIMEDOUT);
    EXPECT_GE(longest, 0.4) << "the failing write waited its bound";
    EXPECT_LT(longest, 2.0) << "no write waits past its bound";

    std::array<int, 2> interrupt{-1, -1};
    ASSERT_EQ(::pipe2(interrupt.data(), O_CLOEXEC), 0);
    calls.setInterruptDescriptor(interrupt[0]);
    ASSERT_EQ(::write(interrupt[1], "x", 1), 1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(calls.write(fd, message.data(), message.size()), -1);
    EXPECT_EQ(errno, EINTR);
    EXPECT_LT(secondsSince(start), 0.3) << "the interrupt ends the wait at once";
    calls.close(fd);
    ::close(interrupt[0]);
    ::close(interrupt[1]);
}

} // namespace
} // namespace deckhand::test
