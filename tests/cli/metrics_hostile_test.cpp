// SPDX-License-Identifier: MIT
// Hostile clients of the monitor's metrics server on 127.0.0.1: hundreds of
// idle connections, a request that never ends, a client that asks and never
// reads. The links are read all the same, the process's memory and threads
// stay bounded, and the server answers again once they have gone.
#include "machine_room_rig.h"
#include "support/hostile_clients.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <poll.h>

namespace deckhand::test {
namespace {

// A field of /proc/PID/status in kB (VmRSS) or as a count (Threads).
long statusField(pid_t pid, const std::string& field) {
    std::istringstream in(fileText("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return -1;
}

TEST(MetricsHostileClients, LinksReadMemoryBoundedServerBackAfterwards) {
    ScratchDir scratch;
    DeckWithTaps deck(scratch.file("a"));
    ASSERT_TRUE(deck.ok());
    const int port = freeLoopbackPort();
    const std::string config = scratch.file("monitor.yaml");
    std::ofstream(config) << "metrics: " << port << "\nlinks:\n  - name: a\n    ports: ["
                          << deck.commandTap << ", " << deck.replyTap
                          << "]\n    jsonl: " << scratch.file("a.jsonl") << "\n";
    Program monitor(scratch, "monitor", {kCliProgram, "monitor", "--config", config});
    ASSERT_TRUE(waitFor([&] { return httpGet(port, "/metrics").status == 200; }, 10s));
    const pid_t pid = monitor.child.pid();
    const long rssBefore = statusField(pid, "VmRSS");
    const long threadsBefore = statusField(pid, "Threads");

    long rssDuring = 0;
    long threadsDuring = 0;
    size_t idle = 0;
    {
        HostileClients assault(port, 300);
        idle = assault.idle();
        EXPECT_GE(idle, 20U);
        std::this_thread::sleep_for(500ms);
        Program poll(scratch, "poll",
                     {kCliProgram, "poll", deck.link, "--count", "60", "--period", "0.02"});
        EXPECT_EQ(poll.waitExit(30s), 0) << poll.errors();
        std::this_thread::sleep_for(3s);
        rssDuring = statusField(pid, "VmRSS");
        threadsDuring = statusField(pid, "Threads");
    }
    size_t exchanges = 0;
    for (const auto& r : jsonLinesOf(scratch.file("a.jsonl")))
        exchanges +=
            r.value("kind", "") == "exchange" && r.value("flags", nlohmann::json::array()).empty()
                ? 1
                : 0;
    EXPECT_EQ(exchanges, 60U);
    // The server's threads are a fixed few, whatever the clients do; what a
    // request may hold is a few kilobytes each.
    EXPECT_LE(threadsDuring, threadsBefore);
    EXPECT_LT(rssDuring - rssBefore, 16 * 1024)
        << "kB before " << rssBefore << ", during " << rssDuring;
    std::cout << "monitor RSS " << rssBefore << " kB before, " << rssDuring
              << " kB under the clients (" << idle << " idle connections); threads "
              << threadsBefore << ", " << threadsDuring << "\n";
    // Once they are gone the server answers again within its timeouts.
    EXPECT_TRUE(waitFor([&] { return httpGet(port, "/metrics").status == 200; }, 15s));
    EXPECT_EQ(monitor.end(SIGTERM), 0) << monitor.errors();
}

} // namespace
} // namespace deckhand::test
