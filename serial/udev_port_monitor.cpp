// SPDX-License-Identifier: MIT
// The port monitor over libudev's netlink monitor, filtered on ttys.
#include "serial/port_monitor.h"

#include <libudev.h>

namespace deckhand {

bool portChangeKind(const std::string& action, PortChange::Kind& kind) {
    if (action == "add") {
        kind = PortChange::Added;
        return true;
    }
    if (action == "remove") {
        kind = PortChange::Removed;
        return true;
    }
    return false;
}

namespace {

// At most this many devices per call: a burst (a hub with many adapters) is
// taken in a few turns of the event loop instead of holding it.
constexpr int kMaxPerReceive = 64;

class UdevPortMonitor final : public PortMonitor {
public:
    UdevPortMonitor(udev* context, udev_monitor* monitor)
        : m_udev(context), m_monitor(monitor), m_fd(udev_monitor_get_fd(monitor)) {}
    ~UdevPortMonitor() override {
        udev_monitor_unref(m_monitor);
        udev_unref(m_udev);
    }
    UdevPortMonitor(const UdevPortMonitor&) = delete;
    UdevPortMonitor& operator=(const UdevPortMonitor&) = delete;

    int fd() const override { return m_fd; }

    std::vector<PortChange> receive() override {
        std::vector<PortChange> changes;
        // The monitor's socket does not block: null once nothing is waiting.
        for (int i = 0; i < kMaxPerReceive; ++i) {
            udev_device* device = udev_monitor_receive_device(m_monitor);
            if (device == nullptr) break;
            const char* action = udev_device_get_action(device);
            const char* node = udev_device_get_devnode(device);
            PortChange change;
            if (action != nullptr && node != nullptr && portChangeKind(action, change.kind)) {
                change.path = node;
                changes.push_back(std::move(change));
            }
            udev_device_unref(device);
        }
        return changes;
    }

private:
    udev* m_udev;
    udev_monitor* m_monitor;
    int m_fd;
};

} // namespace

std::unique_ptr<PortMonitor> makeUdevPortMonitor() {
    udev* context = udev_new();
    if (context == nullptr) return nullptr;
    // "udev": events after udev has made the node and its links, so that a
    // relist finds the new port.
    udev_monitor* monitor = udev_monitor_new_from_netlink(context, "udev");
    if (monitor == nullptr ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor, "tty", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor) < 0 || udev_monitor_get_fd(monitor) < 0) {
        udev_monitor_unref(monitor);
        udev_unref(context);
        return nullptr;
    }
    return std::make_unique<UdevPortMonitor>(context, monitor);
}

} // namespace deckhand
