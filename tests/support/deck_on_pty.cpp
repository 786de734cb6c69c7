// SPDX-License-Identifier: MIT
// An emulated deck serving a pseudo-terminal on a thread of its own, for tests on a real line.
#include "support/deck_on_pty.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace deckhand::test {

using deckhand::emulator::DeckOptions;
using deckhand::emulator::TraceRecord;

DeckOnPty::DeckOnPty(DeckOptions options) : m_server(std::move(options)) {
    if (const int rc = deckhand::emulator::openPty(m_pty); rc != 0) {
        std::fprintf(stderr, "DeckOnPty: cannot open a pseudo-terminal: %s\n", std::strerror(-rc));
        return;
    }
    m_server.setTraceSink([this](const TraceRecord& record) {
        {
            std::lock_guard lock(m_mutex);
            m_trace.push_back(record);
        }
        m_arrived.notify_all();
    });
    m_thread = std::thread([this] {
        if (const int rc = m_server.run(m_pty.master); rc != 0)
            std::fprintf(stderr, "DeckOnPty: line failed: %s\n", std::strerror(-rc));
    });
}

DeckOnPty::~DeckOnPty() {
    m_server.stop();
    if (m_thread.joinable()) m_thread.join();
    deckhand::emulator::closePty(m_pty);
}

std::vector<TraceRecord> DeckOnPty::trace() const {
    std::lock_guard lock(m_mutex);
    return m_trace;
}

void DeckOnPty::clearTrace() {
    std::lock_guard lock(m_mutex);
    m_trace.clear();
}

std::vector<std::vector<uint8_t>> DeckOnPty::commands(size_t count,
                                                      std::chrono::milliseconds bound) const {
    waitForCommands(count, bound);
    std::vector<std::vector<uint8_t>> bytes;
    for (const auto& record : trace())
        bytes.push_back(record.bytes);
    return bytes;
}

bool DeckOnPty::waitForCommands(size_t count, std::chrono::milliseconds bound) const {
    std::unique_lock lock(m_mutex);
    return m_arrived.wait_for(lock, bound, [&] { return m_trace.size() >= count; });
}

void DeckOnPty::setOptions(const DeckOptions& options) {
    m_server.setOptions(options);
}

DeckOptions DeckOnPty::options() const {
    return m_server.options();
}

void DeckOnPty::inject(const std::vector<uint8_t>& bytes) {
    m_server.inject(bytes);
}

int openRawLine(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct termios attrs {};
    if (tcgetattr(fd, &attrs) != 0) {
        ::close(fd);
        return -1;
    }
    cfmakeraw(&attrs);
    if (tcsetattr(fd, TCSANOW, &attrs) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::vector<uint8_t> readBytes(int fd, size_t count, std::chrono::milliseconds bound) {
    std::vector<uint8_t> got;
    const auto end = std::chrono::steady_clock::now() + bound;
    while (got.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        struct pollfd p {};
        p.fd = fd;
        p.events = POLLIN;
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        uint8_t buffer[256];
        const size_t want = std::min(sizeof buffer, count - got.size());
        const ssize_t n = ::read(fd, buffer, want);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

bool writeBytes(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace deckhand::test
