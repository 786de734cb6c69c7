// SPDX-License-Identifier: MIT
// A tap port for the line monitor: opened as the controller opens a line,
// with parity checking and in-band error marks, never written to.
#pragma once

#include "serial/line.h"
#include "serial/syscalls.h"

#include <cstdint>
#include <optional>
#include <string>

namespace deckhand {

// The driver's line error counters (TIOCGICOUNT) that matter to a tap.
struct LineCounters {
    uint64_t frame = 0, parity = 0, overrun = 0, brk = 0, bufferOverrun = 0;
};

struct TapOpenResult {
    OpenResult open; // the line as openLine left it; close it with closeLine
    // The marks were asked for (INPCK | PARMRK); a line that refused them
    // (a network line) gives plain bytes.
    bool marks = false;
    // The driver keeps error counters (a pseudo-terminal does not).
    std::optional<LineCounters> counters;
    // The USB adapter's latency timer in ms, where sysfs tells it.
    std::optional<int> latencyTimerMs;
    // How late a stamp may be, in microseconds: the latency timer, or the
    // poll loop's granularity where none is known.
    uint64_t stampUncertaintyUs = 0;
};

// The poll loop wakes for bytes at once; its time-outs run in milliseconds.
inline constexpr uint64_t kPollGranularityUs = 1000;

// Opens `path` with openLine (38400 8O1 raw, held exclusively, low latency
// asked for) and then turns on parity checking with in-band marks (0xFF 0x00
// X for a byte in error, 0xFF 0xFF for a data 0xFF) and reads that never
// wait. closeLine puts the port's own settings back.
TapOpenResult openTapLine(Syscalls& calls, const char* path, const std::string& sysfsRoot);

// The counters now, or nothing where the driver keeps none.
std::optional<LineCounters> readLineCounters(Syscalls& calls, int fd);

// "frame +1, parity +2": what grew from `before` to `now`; empty for nothing.
std::string countersGrown(const LineCounters& before, const LineCounters& now);

} // namespace deckhand
