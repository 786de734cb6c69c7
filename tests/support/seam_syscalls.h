// SPDX-License-Identifier: MIT
// The real syscalls of the line behind the seam, recording what they are
// asked and able to make the next calls of one step fail with a chosen errno.
#pragma once

#include "serial/syscalls.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <linux/serial.h>
#include <optional>
#include <termios.h>
#include <vector>

namespace deckhand::test {

// The real syscalls, with a record of what was asked and a way to make
// the next calls of one step fail with a chosen errno (without making them).
class SeamSyscalls : public Syscalls {
public:
    enum Step {
        Open,
        Close,
        Exclusive,
        NotExclusive,
        ModemLines,
        Flock,
        SetFlags,
        GetAttr,
        SetAttr,
        Flush,
        Drain,
        Read,
        Write,
        Hangup, // pollHangup; "failing" it reports a hang-up without asking
        kStepCount
    };

    // The next `times` calls of `step` fail with `error`; times < 0: all of them.
    void fail(Step step, int error, int times = 1) { m_failures[step] = {error, times}; }

    // Stand in for TIOCMGET, which a pseudo-terminal does not have.
    std::optional<int> modemLines;
    // Write at most this many bytes per call.
    std::optional<size_t> writeLimit;
    // Read at most this many bytes per call.
    std::optional<size_t> readLimit;

    std::vector<Step> calls;
    std::vector<int> opened;              // descriptors the real open gave
    std::vector<int> openFlags;           // as handed to open
    std::vector<int> flockOperations;     // as handed to flock
    std::vector<int> statusFlags;         // as handed to fcntl F_SETFL
    std::vector<struct termios> setAttrs; // every termios handed to tcsetattr, failed or not
    std::vector<int> setAttrWhen;
    std::vector<std::vector<uint8_t>> writes; // what each write was asked to send

    // The driver's serial settings (TIOCGSERIAL, TIOCSSERIAL) go to the
    // device unless `serialFlags` stands in for a driver that has them;
    // `serialSetError` then makes every set fail with it. Kept apart from
    // `calls`, whose order the open and close tests check.
    std::optional<int> serialFlags;
    int serialSetError = 0;
    int serialGets = 0;
    std::vector<int> serialSets; // the flags of every set asked for

    int count(Step step) const {
        int n = 0;
        for (Step s : calls)
            n += s == step;
        return n;
    }

    int open(const char* path, int flags) override {
        openFlags.push_back(flags);
        if (failing(Open)) return -1;
        const int fd = Syscalls::open(path, flags);
        if (fd >= 0) opened.push_back(fd);
        return fd;
    }
    int close(int fd) override {
        if (failing(Close)) return -1;
        return Syscalls::close(fd);
    }
    int ioctlExclusive(int fd) override {
        if (failing(Exclusive)) return -1;
        return Syscalls::ioctlExclusive(fd);
    }
    int ioctlNotExclusive(int fd) override {
        if (failing(NotExclusive)) return -1;
        return Syscalls::ioctlNotExclusive(fd);
    }
    int ioctlModemLines(int fd, int* bits) override {
        if (failing(ModemLines)) return -1;
        if (modemLines) {
            *bits = *modemLines;
            return 0;
        }
        return Syscalls::ioctlModemLines(fd, bits);
    }
    int flock(int fd, int operation) override {
        flockOperations.push_back(operation);
        if (failing(Flock)) return -1;
        return Syscalls::flock(fd, operation);
    }
    int fcntlSetFlags(int fd, int flags) override {
        statusFlags.push_back(flags);
        if (failing(SetFlags)) return -1;
        return Syscalls::fcntlSetFlags(fd, flags);
    }
    int tcgetattr(int fd, struct termios* attrs) override {
        if (failing(GetAttr)) return -1;
        return Syscalls::tcgetattr(fd, attrs);
    }
    int tcsetattr(int fd, int when, const struct termios* attrs) override {
        setAttrs.push_back(*attrs);
        setAttrWhen.push_back(when);
        if (failing(SetAttr)) return -1;
        return Syscalls::tcsetattr(fd, when, attrs);
    }
    int tcflush(int fd, int queue) override {
        if (failing(Flush)) return -1;
        return Syscalls::tcflush(fd, queue);
    }
    int tcdrain(int fd) override {
        if (failing(Drain)) return -1;
        return Syscalls::tcdrain(fd);
    }
    ssize_t read(int fd, void* buffer, size_t count) override {
        if (failing(Read)) return -1;
        return Syscalls::read(fd, buffer, readLimit ? std::min(count, *readLimit) : count);
    }
    ssize_t write(int fd, const void* buffer, size_t count) override {
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        writes.emplace_back(bytes, bytes + count);
        if (failing(Write)) return -1;
        return Syscalls::write(fd, buffer, writeLimit ? std::min(count, *writeLimit) : count);
    }
    bool pollHangup(int fd) override {
        if (failing(Hangup)) return true;
        return Syscalls::pollHangup(fd);
    }
    int ioctlGetSerial(int fd, struct serial_struct* info) override {
        ++serialGets;
        if (!serialFlags) return Syscalls::ioctlGetSerial(fd, info);
        *info = {};
        info->flags = *serialFlags;
        return 0;
    }
    int ioctlSetSerial(int fd, const struct serial_struct* info) override {
        serialSets.push_back(info->flags);
        if (!serialFlags) return Syscalls::ioctlSetSerial(fd, info);
        if (serialSetError != 0) {
            errno = serialSetError;
            return -1;
        }
        serialFlags = info->flags;
        return 0;
    }

private:
    struct Failure {
        int error = 0;
        int times = 0;
    };

    bool failing(Step step) {
        calls.push_back(step);
        Failure& f = m_failures[step];
        if (f.times == 0) return false;
        if (f.times > 0) --f.times;
        errno = f.error;
        return true;
    }

    std::array<Failure, kStepCount> m_failures{};
};

} // namespace deckhand::test
