// SPDX-License-Identifier: MIT
// Opening and closing a serial line for the 9-pin protocol: held exclusively,
// 38400 baud, 8 data bits, odd parity, raw, reads that give up after 0.5 s.
// The results say what happened; the caller words it.
#pragma once

#include "serial/syscalls.h"

#include <optional>
#include <termios.h>

namespace deckhand {

// The step of an open that failed, in the order they run.
enum class OpenStage {
    Open,          // open()
    Exclusive,     // TIOCEXCL
    Lock,          // flock()
    Blocking,      // clearing O_NONBLOCK
    GetAttributes, // tcgetattr()
    SetAttributes, // tcsetattr()
    Done,          // nothing failed
};

// An open line: its descriptor and what its close must put back.
struct OpenLine {
    int fd = -1;
    struct termios original {};
    // The port's own settings were read, so the close writes them back.
    bool settingsRead = false;
    // This open set the device's exclusive flag (it was clear before), so the
    // close clears it again.
    bool clearExclusiveOnClose = false;
    // This open turned the driver's low-latency flag on (it was off and the
    // driver took it), so the close turns it off again.
    bool clearLowLatencyOnClose = false;
};

struct OpenResult {
    OpenStage failedAt = OpenStage::Done;
    int error = 0; // errno of the failed step
    // From a successful open() on, even when a later step failed: the caller
    // then closes it with closeLine.
    OpenLine line;
    // The speeds the new settings carry, in baud, once they were made.
    std::optional<int> inputBaud;
    std::optional<int> outputBaud;
    // The modem lines after a successful open, or the errno of TIOCMGET.
    std::optional<int> modemLines;
    int modemError = 0;
    // The driver hands received bytes on at once (ASYNC_LOW_LATENCY is set,
    // by this open or before it). False where the driver has no such flag,
    // as on a pseudo-terminal: that is no failure.
    bool lowLatency = false;

    bool ok() const { return failedAt == OpenStage::Done; }
};

// The line's settings for the protocol, made from `base` (a port's own, or
// none): raw, 38400 baud, 8 data bits, odd parity, reads that wait 0.5 s for
// a first byte. A network line reads back as a device set up so would.
struct termios protocolLineSettings(struct termios base);

// Opens `path` and sets it up, asking the driver for low latency where it
// has the flag. See OpenResult for what a failure leaves open.
OpenResult openLine(Syscalls& calls, const char* path);

struct CloseResult {
    int drainError = 0;   // errno of tcdrain, 0 if it worked
    int restoreError = 0; // errno of restoring the settings, 0 if it worked or was not tried
};

// Waits for output to drain, puts back the port's settings (when they were
// read), its exclusive flag and its low-latency flag (each when this open
// set it), and closes it.
// `line.fd` is -1 afterwards.
CloseResult closeLine(Syscalls& calls, OpenLine& line);

} // namespace deckhand
