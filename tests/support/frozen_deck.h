// SPDX-License-Identifier: MIT
// A deck at play whose time code never moves, on a pseudo-terminal answered
// by the test itself: for replies the emulated deck never sends.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace deckhand::test {

inline uint8_t frozenDeckSum(const std::vector<uint8_t>& bytes) {
    unsigned total = 0;
    for (uint8_t b : bytes)
        total += b;
    return static_cast<uint8_t>(total);
}

// A deck at play whose time code never moves: `time` (four data bytes) to
// every time sense, status bytes with PLAY to every status sense, its type
// to the device type request, an acknowledge to anything else. Messages are framed by their first
// byte.
class FrozenDeck {
public:
    explicit FrozenDeck(std::array<uint8_t, 4> time) : m_time(time) {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) return;
        m_path = ::ptsname(m_master);
        m_thread = std::thread([this] { serve(); });
    }
    ~FrozenDeck() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_master >= 0) ::close(m_master);
    }
    FrozenDeck(const FrozenDeck&) = delete;
    FrozenDeck& operator=(const FrozenDeck&) = delete;
    const std::string& path() const { return m_path; }

private:
    void serve() {
        std::vector<uint8_t> pending;
        std::array<uint8_t, 64> in{};
        while (!m_stop) {
            struct pollfd p {
                m_master, POLLIN, 0
            };
            if (::poll(&p, 1, 50) != 1) continue;
            const ssize_t n = ::read(m_master, in.data(), in.size());
            if (n <= 0) {
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(10)); // no program on the line yet
                continue;
            }
            pending.insert(pending.end(), in.begin(), in.begin() + n);
            for (;;) {
                const size_t length = pending.empty() ? 0 : (pending[0] & 0x0FU) + 3U;
                if (length == 0 || pending.size() < length) break;
                const std::vector<uint8_t> command(pending.begin(), pending.begin() + length);
                pending.erase(pending.begin(), pending.begin() + static_cast<long>(length));
                std::vector<uint8_t> reply = answer(command);
                reply.push_back(frozenDeckSum(reply));
                (void)!::write(m_master, reply.data(), reply.size());
            }
        }
    }

    std::vector<uint8_t> answer(const std::vector<uint8_t>& command) const {
        if (command[0] == 0x61 && command[1] == 0x0C)
            return {0x74, 0x04, m_time[0], m_time[1], m_time[2], m_time[3]};
        if (command[0] == 0x61 && command[1] == 0x20) {
            const int count = command[2] & 0x0F;
            std::vector<uint8_t> reply = {static_cast<uint8_t>(0x70 | count), 0x20};
            for (int i = 0; i < count; ++i)
                reply.push_back(i == 1 ? 0x01 : 0x00); // byte 1: PLAY
            return reply;
        }
        if (command[0] == 0x00 && command[1] == 0x11) return {0x12, 0x11, 0x20, 0x01};
        return {0x10, 0x01};
    }

    std::array<uint8_t, 4> m_time;
    int m_master = -1;
    std::string m_path;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace deckhand::test
