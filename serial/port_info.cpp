// SPDX-License-Identifier: MIT
// The hardware serial ports and their udev properties, through libudev.
#include "serial/port_info.h"

#include "serial/port_finder.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <libudev.h>

namespace deckhand {

namespace {

std::string orEmpty(const char* text) {
    return text != nullptr ? text : std::string();
}

// The device's own name: the last component of the path it resolves to
// (/dev/serial/by-id/usb-FTDI... is a link to /dev/ttyUSB0), or of the path
// as given when it resolves to nothing (gone, or a test's made-up name).
std::string deviceName(const std::string& devicePath) {
    std::string path = devicePath;
    char resolved[PATH_MAX];
    if (realpath(devicePath.c_str(), resolved) != nullptr) path = resolved;
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<int> readNumberFile(const std::string& path) {
    std::ifstream file(path);
    if (!file) return std::nullopt;
    // A sysfs attribute is a short line; more than this is not a number.
    char text[16] = {};
    file.read(text, sizeof text - 1);
    const auto length = static_cast<size_t>(file.gcount());
    size_t end = length;
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == ' '))
        --end;
    int value = -1;
    const auto [stop, error] = std::from_chars(text, text + end, value);
    if (error != std::errc() || stop != text + end || end == 0 || value < 0 || value > 255)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<int> readLatencyTimer(const std::string& sysfsRoot, const std::string& devicePath) {
    const std::string name = deviceName(devicePath);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    const std::string places[] = {sysfsRoot + "/class/tty/" + name + "/device/latency_timer",
                                  sysfsRoot + "/bus/usb-serial/devices/" + name + "/latency_timer"};
    for (const std::string& attribute : places)
        if (std::optional<int> value = readNumberFile(attribute)) return value;
    return std::nullopt;
}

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
