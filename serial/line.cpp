// SPDX-License-Identifier: MIT
// Opening and closing a serial line.
#include "serial/line.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>

namespace deckhand {

namespace {

// A USB adapter may hold received bytes for its latency timer (16 ms on FTDI
// chips) before handing them on, longer than a deck takes to answer; with
// the flag the driver hands them on at once. A driver that refuses leaves
// the line as it was.
bool requestLowLatency(Syscalls& calls, OpenLine& line) {
    struct serial_struct info {};
    if (calls.ioctlGetSerial(line.fd, &info) == -1) return false;
    if ((info.flags & ASYNC_LOW_LATENCY) != 0) return true;
    info.flags |= ASYNC_LOW_LATENCY;
    if (calls.ioctlSetSerial(line.fd, &info) == -1) return false;
    line.clearLowLatencyOnClose = true;
    return true;
}

void clearLowLatency(Syscalls& calls, int fd) {
    struct serial_struct info {};
    if (calls.ioctlGetSerial(fd, &info) == -1) return;
    info.flags &= ~ASYNC_LOW_LATENCY;
    calls.ioctlSetSerial(fd, &info);
}

} // namespace

struct termios protocolLineSettings(struct termios base) {
    cfmakeraw(&base);
    base.c_cc[VMIN] = 0;
    base.c_cc[VTIME] = 5;
    cfsetspeed(&base, B38400);
    base.c_cflag |= (CS8 | CREAD | PARENB | PARODD | CLOCAL);
    base.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ISIG);
    base.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    return base;
}

OpenResult openLine(Syscalls& calls, const char* path) {
    OpenResult result;
    OpenLine& line = result.line;
    auto fail = [&](OpenStage stage, int error) {
        result.failedAt = stage;
        result.error = error;
        return result;
    };

    // Close-on-exec: a program Deckhand starts must not inherit the open port.
    line.fd = calls.open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (line.fd == -1) return fail(OpenStage::Open, errno);

    // The flag belongs to the device and outlives our descriptor while anyone
    // else has the port open, so we clear it again only if we were the ones
    // to set it. Unknown counts as set.
    int wasExclusive = 1;
    if (calls.ioctlGetExclusive(line.fd, &wasExclusive) == -1) wasExclusive = 1;
    if (calls.ioctlExclusive(line.fd) == -1) return fail(OpenStage::Exclusive, errno);
    // Root is not kept out by TIOCEXCL, and other Linux serial tools take a
    // lock on the descriptor instead; take both.
    if (calls.flock(line.fd, LOCK_EX | LOCK_NB) == -1) {
        const int error = errno;
        // Whoever holds the lock keeps the device as it had it.
        if (!wasExclusive) calls.ioctlNotExclusive(line.fd);
        return fail(OpenStage::Lock, error);
    }
    line.clearExclusiveOnClose = !wasExclusive;

    if (calls.fcntlSetFlags(line.fd, 0) == -1) return fail(OpenStage::Blocking, errno);
    if (calls.tcgetattr(line.fd, &line.original) == -1)
        return fail(OpenStage::GetAttributes, errno);

    const struct termios options = protocolLineSettings(line.original);
    result.inputBaud = speedToBaud(cfgetispeed(&options));
    result.outputBaud = speedToBaud(cfgetospeed(&options));

    if (calls.tcsetattr(line.fd, TCSANOW, &options) == -1) {
        // The settings may be half applied: the close puts the old ones back.
        line.settingsRead = true;
        return fail(OpenStage::SetAttributes, errno);
    }
    line.settingsRead = true;
    result.lowLatency = requestLowLatency(calls, line);

    int handshake = 0;
    if (calls.ioctlModemLines(line.fd, &handshake) == -1)
        result.modemError = errno;
    else
        result.modemLines = handshake;
    return result;
}

CloseResult closeLine(Syscalls& calls, OpenLine& line) {
    CloseResult result;
    if (line.fd < 0) return result;
    if (calls.tcdrain(line.fd) == -1) result.drainError = errno;
    if (line.settingsRead && calls.tcsetattr(line.fd, TCSANOW, &line.original) == -1)
        result.restoreError = errno;
    if (line.clearLowLatencyOnClose) clearLowLatency(calls, line.fd);
    if (line.clearExclusiveOnClose) calls.ioctlNotExclusive(line.fd);
    calls.close(line.fd);
    line = OpenLine{};
    return result;
}

} // namespace deckhand
