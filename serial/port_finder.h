// SPDX-License-Identifier: MIT
// Enumeration of the machine's serial ports, step by step, so that discovery
// can report which step failed. The default goes through libudev.
#pragma once

#include "serial/port_info.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace deckhand {

// One set of matching ports, walked once.
class PortIterator {
public:
    virtual ~PortIterator() = default;
    // Next port; false when there are no more. `path` is nullopt for a port
    // that has no device node.
    virtual bool next(std::optional<std::string>& path) = 0;
};

class PortFinder {
public:
    virtual ~PortFinder() = default;
    // The steps, in order. Each returns 0, or an error code (a negative errno)
    // on failure. `stepName` names the library call behind a step, for the
    // diagnostic line; where a step makes more than one call and one of them
    // failed, it names that one.
    enum Step { Context = 0, Match = 1, Scan = 2 };
    virtual int createContext() = 0;
    virtual int addMatch() = 0;
    // On success `iterator` holds the matching ports.
    virtual int scan(std::unique_ptr<PortIterator>& iterator) = 0;
    virtual const char* stepName(Step step) const = 0;
    // What is known of the port at `path` beside its path (a USB adapter's
    // vendor, model and serial number); by default nothing.
    virtual PortInfo describe(const std::string& path) {
        PortInfo info;
        info.path = path;
        return info;
    }
};

// Real hardware serial ports from libudev: tty devices with a driver-bound
// parent, leaving out virtual consoles, pseudo-terminals and serial-core
// placeholders without a UART.
std::unique_ptr<PortFinder> makeUdevPortFinder();

// `inner` (not null) with `paths` offered after its own ports, in order, so
// that a port the enumeration cannot see (an emulated deck's pseudo-terminal)
// can still be chosen. The steps and their names are inner's. With no paths
// this is `inner` itself.
std::unique_ptr<PortFinder> withExtraPorts(std::unique_ptr<PortFinder> inner,
                                           std::vector<std::string> paths);

// The rule that picks hardware ports, apart from libudev so it can be tested:
// `parentDriver` is the driver of the tty's parent device (empty when it has
// no parent or no driver) and `portType` the tty's "type" attribute (empty
// when it has none; "0" is a serial-core port with no UART behind it).
bool isHardwareSerialPort(const std::string& parentDriver, const std::string& portType);

// The entries of a tty class folder (`classDir`, /sys/class/tty on a real
// machine) whose device has a driver bound, that is, a "device/driver" link:
// the only ttys the rule above can keep. In the folder's order; nullopt when
// the folder cannot be read.
std::optional<std::vector<std::string>> ttysWithDeviceDriver(const std::string& classDir);

} // namespace deckhand
