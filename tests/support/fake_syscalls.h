// SPDX-License-Identifier: MIT
// In-memory stand-ins for the line's seams: a scripted clock, syscalls that
// record what they are asked, and a port finder with a fixed list.
#pragma once

#include "serial/clock.h"
#include "serial/port_finder.h"
#include "serial/syscalls.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <linux/serial.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace deckhand::test {

// A clock that reads `now`; scripted readings, when queued, come first. With
// `step` set, every reading moves the clock on by that much, so a reception
// against a silent line still reaches its deadline. With `real` set it reads
// the monotonic clock instead, for tests against a real deck.
class FakeClock : public Clock {
public:
    uint64_t microseconds() override {
        ++reads;
        if (real) return m_steady.microseconds();
        if (!script.empty()) {
            now = script.front();
            script.pop_front();
            return now;
        }
        const uint64_t value = now;
        now += step;
        return value;
    }
    uint64_t now = 1'000'000;
    uint64_t step = 0;
    int reads = 0;
    std::deque<uint64_t> script;
    bool real = false;

private:
    SteadyClock m_steady;
};

// The syscall seam in memory: it names every call in `calls` and never
// touches a device. open() gives `openFd`, or fails with ENOENT while that is
// negative; the other calls succeed; write() keeps what it was given (or,
// with `writeError` set, fails with it) and read() hands out the bytes queued
// in `input`, then 0 as a silent line does. The line never hangs up unless
// `hungUp` is set.
class RecordingSyscalls : public Syscalls {
public:
    int open(const char*, int) override {
        calls.push_back("open");
        if (openFd < 0) {
            errno = ENOENT;
            return -1;
        }
        return openFd;
    }
    int close(int) override { return record("close"); }
    int ioctlExclusive(int) override { return record("ioctlExclusive"); }
    int ioctlNotExclusive(int) override { return record("ioctlNotExclusive"); }
    // No device behind it: whether the flag was set cannot be told, which the
    // open takes as set. Not recorded, as the question changes nothing.
    int ioctlGetExclusive(int, int*) override {
        errno = ENOTTY;
        return -1;
    }
    int ioctlModemLines(int, int* bits) override {
        *bits = 0;
        return record("ioctlModemLines");
    }
    int flock(int, int) override { return record("flock"); }
    int fcntlSetFlags(int, int) override { return record("fcntlSetFlags"); }
    int tcgetattr(int, struct termios* attrs) override {
        std::memset(attrs, 0, sizeof *attrs);
        return record("tcgetattr");
    }
    int tcsetattr(int, int, const struct termios*) override { return record("tcsetattr"); }
    int tcflush(int, int) override { return record("tcflush"); }
    int tcdrain(int) override { return record("tcdrain"); }
    ssize_t read(int, void* buffer, size_t count) override {
        calls.push_back("read");
        size_t n = 0;
        for (; n < count && !input.empty(); ++n) {
            static_cast<uint8_t*>(buffer)[n] = input.front();
            input.pop_front();
        }
        return static_cast<ssize_t>(n);
    }
    ssize_t write(int, const void* buffer, size_t count) override {
        calls.push_back("write");
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        writes.emplace_back(bytes, bytes + count);
        if (writeError != 0) {
            errno = writeError;
            return -1;
        }
        return static_cast<ssize_t>(count);
    }
    bool pollHangup(int) override {
        calls.push_back("pollHangup");
        return hungUp;
    }
    // In memory nothing waits: what is queued is what stands on the line.
    ssize_t readReady(int fd, void* buffer, size_t count) override {
        return read(fd, buffer, count);
    }

    // Not recorded in `calls`, as most tests leave them refused; a driver
    // that has them keeps what it was given in `serialFlags` and
    // `serialSets`.
    int ioctlGetSerial(int, struct serial_struct* info) override {
        ++serialGets;
        if (!serialFlags) {
            errno = ENOTTY;
            return -1;
        }
        std::memset(info, 0, sizeof *info);
        info->flags = *serialFlags;
        return 0;
    }
    int ioctlSetSerial(int, const struct serial_struct* info) override {
        if (!serialFlags || serialSetError != 0) {
            errno = serialFlags ? serialSetError : ENOTTY;
            return -1;
        }
        serialFlags = info->flags;
        serialSets.push_back(info->flags);
        return 0;
    }

    int openFd = -1;
    int writeError = 0;  // non-zero: every write fails with it
    bool hungUp = false; // what pollHangup reports
    std::vector<std::string> calls;
    std::vector<std::vector<uint8_t>> writes;
    std::deque<uint8_t> input;
    // The driver's serial flags (nullopt: no such settings), the errno a
    // set fails with (0: it works), and every set made.
    std::optional<int> serialFlags;
    int serialSetError = 0;
    int serialGets = 0;
    std::vector<int> serialSets;

private:
    int record(const char* name) {
        calls.push_back(name);
        return 0;
    }
};

// A port finder whose every step succeeds and whose scan offers `paths`, in
// order (nullopt: a port without a device node), describing the ports named
// in `described`.
class FixedPortFinder : public PortFinder {
public:
    explicit FixedPortFinder(std::vector<std::optional<std::string>> p = {})
        : paths(std::move(p)) {}
    int createContext() override { return 0; }
    int addMatch() override { return 0; }
    int scan(std::unique_ptr<PortIterator>& iterator) override {
        iterator = std::make_unique<Iterator>(paths);
        return 0;
    }
    const char* stepName(Step) const override { return "fixed"; }
    PortInfo describe(const std::string& path) override {
        for (const PortInfo& info : described)
            if (info.path == path) return info;
        return PortFinder::describe(path);
    }

    std::vector<std::optional<std::string>> paths;
    // What describe() tells of a port, as udev would of a USB adapter.
    std::vector<PortInfo> described;

private:
    class Iterator : public PortIterator {
    public:
        explicit Iterator(std::vector<std::optional<std::string>> p) : m_paths(std::move(p)) {}
        bool next(std::optional<std::string>& path) override {
            if (m_next >= m_paths.size()) return false;
            path = m_paths[m_next++];
            return true;
        }

    private:
        std::vector<std::optional<std::string>> m_paths;
        size_t m_next = 0;
    };
};

} // namespace deckhand::test
