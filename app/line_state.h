// SPDX-License-Identifier: MIT
// The line's state in the operator's words for the status bar: why an open
// failed, who holds a busy device, the settings of an open line.
#pragma once

#include "serial/line.h"

#include <string>

namespace deckhand {

// Why an open failed, in the operator's words: the one classifier for the
// window and deckhand-cli. "no such device (unplugged?)", "permission denied
// (add your user to the dialout group: ...)", "held by another program
// (minicom, pid 812)", "not a serial port", else the failed step and the
// system's words. `holder` names who holds the device, or is empty.
std::string openFailureReason(OpenStage stage, int error, const std::string& holder = {});

// "Cannot open /dev/ttyUSB0: " and openFailureReason(), for the status bar.
std::string openFailureStatus(const std::string& path, OpenStage stage, int error,
                              const std::string& holder = {});

// Whether the failure means another program holds the device.
bool heldByAnother(OpenStage stage, int error);

// "/dev/ttyUSB0 — 38400 8O1": an open line and its settings.
std::string openLineStatus(const std::string& path);

// The line's status when no port was found at start-up.
inline constexpr const char* kNoPortsStatus = "No serial ports found";

// Who has `path` open, as "name, pid N": the first process under `procRoot`
// with a descriptor on it, else the pid in a UUCP lock file for it in
// `lockDir` (LCK..ttyUSB0). Empty when neither tells; our own process is
// never named.
std::string deviceHolder(const std::string& path, const std::string& procRoot = "/proc",
                         const std::string& lockDir = "/var/lock");

} // namespace deckhand
