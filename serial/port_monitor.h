// SPDX-License-Identifier: MIT
// Serial devices coming and going while the program runs, so that the port
// list can follow them. The default listens to udev.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace deckhand {

// One tty device that appeared or went away.
struct PortChange {
    enum Kind { Added, Removed };
    Kind kind = Added;
    std::string path; // its device node, /dev/ttyUSB0
};

class PortMonitor {
public:
    virtual ~PortMonitor() = default;
    // A descriptor that becomes readable when changes are waiting; the front
    // end watches it in its event loop.
    virtual int fd() const = 0;
    // The changes waiting now, oldest first, without blocking; empty when
    // there are none (or nothing but devices without a node).
    virtual std::vector<PortChange> receive() = 0;
};

// tty devices added and removed, as udev announces them once it has set them
// up. Null where udev's monitor cannot be made (no netlink, a container):
// the port list then changes only when asked to.
std::unique_ptr<PortMonitor> makeUdevPortMonitor();

// The kind from udev's action word: "add" and "remove" count, any other
// ("change", "bind", ...) is no change to the port list.
bool portChangeKind(const std::string& action, PortChange::Kind& kind);

} // namespace deckhand
