// SPDX-License-Identifier: MIT
// Opening a tap port: the controller's open, then parity marks on.
#include "serial/tap_line.h"

#include "serial/port_info.h"

#include <cerrno>
#include <linux/serial.h>

namespace deckhand {

TapOpenResult openTapLine(Syscalls& calls, const char* path, const std::string& sysfsRoot) {
    TapOpenResult result;
    result.open = openLine(calls, path);
    if (!result.open.ok()) return result;
    const int fd = result.open.line.fd;
    struct termios options {};
    if (calls.tcgetattr(fd, &options) == 0) {
        options.c_iflag |= INPCK | PARMRK;
        // A break or a byte in error is to be marked, not dropped or stripped.
        options.c_iflag &= ~static_cast<tcflag_t>(IGNPAR | ISTRIP | IGNBRK | BRKINT);
        options.c_cc[VMIN] = 0;
        options.c_cc[VTIME] = 0;
        if (calls.tcsetattr(fd, TCSANOW, &options) == 0) {
            struct termios applied {};
            result.marks = calls.tcgetattr(fd, &applied) == 0 && (applied.c_iflag & PARMRK) != 0;
        }
    }
    // Bytes that sat in the port before the watch began were heard at no
    // time the stamps could say; they are dropped, not reported as new.
    calls.tcflush(fd, TCIFLUSH);
    result.counters = readLineCounters(calls, fd);
    result.latencyTimerMs = readLatencyTimer(sysfsRoot, path);
    result.stampUncertaintyUs = result.latencyTimerMs
                                    ? static_cast<uint64_t>(*result.latencyTimerMs) * 1000
                                    : kPollGranularityUs;
    return result;
}

std::optional<LineCounters> readLineCounters(Syscalls& calls, int fd) {
    struct serial_icounter_struct raw {};
    if (calls.ioctlCounters(fd, &raw) == -1) return std::nullopt;
    LineCounters counters;
    counters.frame = static_cast<uint64_t>(raw.frame);
    counters.parity = static_cast<uint64_t>(raw.parity);
    counters.overrun = static_cast<uint64_t>(raw.overrun);
    counters.brk = static_cast<uint64_t>(raw.brk);
    counters.bufferOverrun = static_cast<uint64_t>(raw.buf_overrun);
    return counters;
}

std::string countersGrown(const LineCounters& before, const LineCounters& now) {
    std::string text;
    auto add = [&](const char* name, uint64_t was, uint64_t is) {
        if (is <= was) return;
        if (!text.empty()) text += ", ";
        text += name;
        text += " +" + std::to_string(is - was);
    };
    add("frame", before.frame, now.frame);
    add("parity", before.parity, now.parity);
    add("overrun", before.overrun, now.overrun);
    add("break", before.brk, now.brk);
    add("buffer overrun", before.bufferOverrun, now.bufferOverrun);
    return text;
}

} // namespace deckhand
