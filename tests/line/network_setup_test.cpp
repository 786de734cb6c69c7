// SPDX-License-Identifier: MIT
// An RFC 2217 line whose settings are awaited in the controller's loop (as
// the window does): a real ser2net on 127.0.0.1 before the emulated deck
// opens and answers with the same log as when the open waits; a server that
// never answers, or floods Telnet options, holds the loop for no more than a
// moment at a time and fails with its words after the bound; a Close while
// the answers are awaited closes at once.
#include "app/serial_controller.h"
#include "protocol/catalogue.h"
#include "serial/network_syscalls.h"
#include "support/deck_on_pty.h"
#include "support/fakes.h"
#include "support/ser2net.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace deckhand::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A server on a free loopback port for one connection, served by `serve`
// on a thread of its own until it returns or the server is dropped.
class OneClientServer {
public:
    explicit OneClientServer(std::function<void(int, const std::atomic<bool>&)> serve) {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 1) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this, serve = std::move(serve)] {
            struct pollfd p {
                m_listener, POLLIN, 0
            };
            while (!m_stop && ::poll(&p, 1, 50) == 0) {
            }
            if (m_stop) return;
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            serve(fd, m_stop);
            ::close(fd);
        });
    }
    ~OneClientServer() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_listener >= 0) ::close(m_listener);
    }
    OneClientServer(const OneClientServer&) = delete;
    OneClientServer& operator=(const OneClientServer&) = delete;

    bool ok() const { return m_port != 0; }
    std::string url() const { return "rfc2217://127.0.0.1:" + std::to_string(m_port); }
    std::string hostAndPort() const { return "127.0.0.1:" + std::to_string(m_port); }

private:
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Reads and drops what comes; true once the client has gone.
bool drain(int fd) {
    uint8_t chunk[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n == 0) return true;
        if (n < 0) return false;
    }
}

// Never answers: reads everything, says nothing, until the client goes.
void silent(int fd, const std::atomic<bool>& stop) {
    while (!stop) {
        struct pollfd p {
            fd, POLLIN, 0
        };
        if (::poll(&p, 1, 20) == 1 && drain(fd)) return;
    }
}

// Telnet options without end (WILL, DO, WONT, DONT of every option but
// COM-PORT, and subnegotiations of them), reading what comes back.
void flood(int fd, const std::atomic<bool>& stop) {
    constexpr uint8_t kIac = 255, kSb = 250, kSe = 240;
    std::vector<uint8_t> burst;
    for (int option = 0; option < 256; ++option) {
        if (option == 44) continue;
        for (const uint8_t verb : {251, 253, 252, 254})
            burst.insert(burst.end(), {kIac, verb, static_cast<uint8_t>(option)});
        burst.insert(burst.end(), {kIac, kSb, static_cast<uint8_t>(option), 1, 2, 3, kIac, kSe});
    }
    while (!stop) {
        if (drain(fd)) return;
        const ssize_t n = ::send(fd, burst.data(), burst.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return;
        if (n <= 0) {
            struct pollfd p {
                fd, POLLOUT, 0
            };
            ::poll(&p, 1, 5);
        }
    }
}

struct LoopRig {
    explicit LoopRig(const std::string& port)
        : fakes(std::make_unique<ControllerOnFakes<NetworkSyscalls>>(
              std::vector<std::optional<std::string>>{port})) {
        fakes->syscalls.setSetupInLoop(true);
        fakes->clock.real = true;
        fakes->controller.start();
        fakes->diagnostics.logLines.clear();
    }
    ~LoopRig() { fakes->controller.shutDown(); }
    LoopRig(const LoopRig&) = delete;
    LoopRig& operator=(const LoopRig&) = delete;

    // Runs the loop until `done` or `bound`, with a tick every 10 ms: the
    // longest the loop was held between two ticks.
    Clock::duration runWatched(const std::function<bool()>& done, Clock::duration bound) {
        Clock::duration longest{};
        auto last = Clock::now();
        std::function<void()> tick;
        Reactor::Handle handle = 0;
        tick = [&] {
            const auto now = Clock::now();
            longest = std::max(longest, now - last);
            last = now;
            handle = fakes->reactor.after(10'000, tick);
        };
        handle = fakes->reactor.after(10'000, tick);
        const auto end = Clock::now() + bound;
        while (!done() && Clock::now() < end)
            fakes->reactor.runOnce(10ms);
        fakes->reactor.cancel(handle);
        return std::max(longest, Clock::now() - last);
    }

    std::unique_ptr<ControllerOnFakes<NetworkSyscalls>> fakes;
};

std::vector<std::string> withoutTimings(const std::vector<std::string>& lines) {
    std::vector<std::string> kept;
    for (const auto& line : lines)
        if (line.rfind("Xmit time = ", 0) != 0 && line.rfind("duration = ", 0) != 0)
            kept.push_back(line);
    return kept;
}

TEST(SetupInLoop, ADeckBehindSer2netOpensAndAnswersAsWhenTheOpenWaits) {
    if (Ser2net::program().empty())
        GTEST_SKIP() << "ser2net is not installed (apt-get install ser2net)";
    std::vector<std::string> logs[2];
    for (const bool inLoop : {false, true}) {
        SCOPED_TRACE(inLoop ? "in the loop" : "waiting");
        WithDeck deck{emulator::DeckOptions{}};
        ASSERT_TRUE(deck.deck.ok());
        Ser2net server(deck.deck.path(), Ser2net::Mode::Rfc2217);
        ASSERT_TRUE(server.ok()) << server.error();
        LoopRig rig(server.url());
        rig.fakes->syscalls.setSetupInLoop(inLoop);
        auto& fakes = *rig.fakes;
        fakes.controller.toggleLine();
        rig.runWatched([&] { return fakes.controller.fileDescriptor() >= 0; }, 5s);
        ASSERT_GE(fakes.controller.fileDescriptor(), 0)
            << ::testing::PrintToString(fakes.diagnostics.logLines);
        EXPECT_EQ(fakes.panel.openButton.title, "Close");
        fakes.panel.commands.choose(kDeviceTypeRequestIndex);
        fakes.controller.issueCommand(fakes.panel.commands.selectedTag());
        fakes.settle();
        EXPECT_EQ(fakes.panel.portStatus.text, "BVW-40");
        EXPECT_EQ(fakes.panel.rcv.text, "0x12  11  20  01  44  ");
        fakes.controller.toggleLine();
        EXPECT_EQ(fakes.controller.fileDescriptor(), -1);
        logs[inLoop ? 1 : 0] = withoutTimings(fakes.diagnostics.logLines);
    }
    EXPECT_FALSE(logs[0].empty());
    EXPECT_EQ(logs[1], logs[0]);
}

struct HostileCase {
    const char* name;
    void (*serve)(int, const std::atomic<bool>&);
};

class HostileServerInLoop : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileServerInLoop, HoldsTheLoopNoMoreThanAMomentAndFailsWithItsWords) {
    OneClientServer server(GetParam().serve);
    ASSERT_TRUE(server.ok());
    LoopRig rig(server.url());
    auto& fakes = *rig.fakes;
    const auto started = Clock::now();
    fakes.controller.toggleLine();
    const auto opened = Clock::now() - started;
    // Not open yet, and not failed: the answers are awaited.
    EXPECT_EQ(fakes.controller.fileDescriptor(), -1);
    EXPECT_EQ(fakes.panel.openButton.title, "Open");
    EXPECT_EQ(fakes.panel.portStatus.text, "");

    const auto longest = rig.runWatched([&] { return !fakes.panel.portStatus.text.empty(); },
                                        std::chrono::milliseconds(6000));
    const auto took = Clock::now() - started;
    std::printf("[ figures  ] %s: Open returned in %.1f ms, the loop held at most %.1f ms, failed "
                "after %.2f s\n",
                GetParam().name, std::chrono::duration<double, std::milli>(opened).count(),
                std::chrono::duration<double, std::milli>(longest).count(),
                std::chrono::duration<double>(took).count());
    // Waiting blocked for the whole 3 s bound; a moment is a few reads.
    EXPECT_LT(opened, 1s);
    EXPECT_LT(longest, 1s);
    EXPECT_GE(took, 2900ms);

    const std::string reason =
        "no answer from " + server.hostAndPort() + " to the COM-PORT option within 3 s";
    EXPECT_EQ(fakes.panel.portStatus.text, "Network port error");
    EXPECT_EQ(fakes.panel.statusBar.text, "Cannot open " + server.url() + " - " + reason);
    EXPECT_EQ(fakes.controller.fileDescriptor(), -1);
    EXPECT_EQ(fakes.panel.openButton.title, "Open");
    const auto lines = withoutTimings(fakes.diagnostics.logLines);
    ASSERT_GE(lines.size(), 5u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0].rfind("Opened fd = ", 0), 0u);
    EXPECT_EQ(lines[1], "Input baud rate changed to 38400\n");
    EXPECT_EQ(lines[2], "Output baud rate changed to 38400\n");
    EXPECT_EQ(lines[3], "Error opening network port " + server.url() + " - " + reason + ".\n");
    EXPECT_EQ(lines[4].rfind("Closing fd = ", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Servers, HostileServerInLoop,
                         ::testing::Values(HostileCase{"Silent", silent},
                                           HostileCase{"FloodOfOptions", flood}),
                         [](const auto& info) { return std::string(info.param.name); });

// Close, or another Open, while the answers are awaited: the line closes at
// once as an open one does, and nothing of that open comes back later.
TEST(SetupInLoop, CloseWhileTheAnswersAreAwaitedClosesAtOnce) {
    OneClientServer server(silent);
    ASSERT_TRUE(server.ok());
    LoopRig rig(server.url());
    auto& fakes = *rig.fakes;
    fakes.controller.toggleLine();
    rig.runWatched([] { return false; }, 300ms);
    EXPECT_EQ(fakes.controller.fileDescriptor(), -1);
    fakes.controller.toggleLine(); // Close
    auto lines = withoutTimings(fakes.diagnostics.logLines);
    ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[3].rfind("Closing fd = ", 0), 0u);
    EXPECT_EQ(fakes.panel.openButton.title, "Open");
    // Past the bound the closed open says nothing more.
    rig.runWatched([] { return false; }, 3500ms);
    EXPECT_EQ(withoutTimings(fakes.diagnostics.logLines).size(), 4u);
    EXPECT_EQ(fakes.panel.portStatus.text, "");
    EXPECT_EQ(fakes.panel.statusBar.text, "");
}

} // namespace
} // namespace deckhand::test
