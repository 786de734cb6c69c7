// SPDX-License-Identifier: MIT
// The hardware serial ports and their udev properties, through libudev.
#include "serial/port_info.h"

#include "serial/port_finder.h"

#include <cerrno>
#include <libudev.h>

namespace deckhand {

namespace {

std::string orEmpty(const char* text) {
    return text != nullptr ? text : std::string();
}

} // namespace

PortInfoList listPortInfo() {
    PortInfoList result;
    errno = 0;
    udev* context = udev_new();
    if (context == nullptr) {
        result.error = errno != 0 ? -errno : -ENOMEM;
        return result;
    }
    udev_enumerate* enumerate = udev_enumerate_new(context);
    if (enumerate == nullptr) {
        result.error = errno != 0 ? -errno : -ENOMEM;
        udev_unref(context);
        return result;
    }
    int rc = udev_enumerate_add_match_subsystem(enumerate, "tty");
    if (rc >= 0) rc = udev_enumerate_scan_devices(enumerate);
    if (rc < 0) {
        result.error = rc;
    } else {
        for (udev_list_entry* entry = udev_enumerate_get_list_entry(enumerate); entry != nullptr;
             entry = udev_list_entry_get_next(entry)) {
            udev_device* device =
                udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
            if (device == nullptr) continue;
            udev_device* parent = udev_device_get_parent(device); // owned by device
            const std::string driver =
                parent != nullptr ? orEmpty(udev_device_get_driver(parent)) : std::string();
            const std::string type = orEmpty(udev_device_get_sysattr_value(device, "type"));
            const char* node = udev_device_get_devnode(device);
            if (node != nullptr && isHardwareSerialPort(driver, type)) {
                result.ports.push_back(
                    PortInfo{node, orEmpty(udev_device_get_property_value(device, "ID_VENDOR")),
                             orEmpty(udev_device_get_property_value(device, "ID_MODEL")),
                             orEmpty(udev_device_get_property_value(device, "ID_SERIAL_SHORT"))});
            }
            udev_device_unref(device);
        }
    }
    udev_enumerate_unref(enumerate);
    udev_unref(context);
    return result;
}

} // namespace deckhand
