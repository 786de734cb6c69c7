// SPDX-License-Identifier: MIT
// The hardware serial ports with what udev knows of them (USB vendor, model,
// serial), and what sysfs tells of a USB adapter's latency timer.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace deckhand {

struct PortInfo {
    std::string path;
    // udev properties ID_VENDOR, ID_MODEL, ID_SERIAL_SHORT; empty when unset
    // (a port that is no USB adapter has none).
    std::string vendor;
    std::string model;
    std::string serial;
};

struct PortInfoList {
    int error = 0; // 0, or a negative errno from libudev
    std::vector<PortInfo> ports;
};

// The ports isHardwareSerialPort picks, in udev's order, with their
// properties.
PortInfoList listPortInfo();

// The latency timer, in milliseconds, of the USB serial adapter behind
// `devicePath`, from the `latency_timer` attribute its driver (ftdi_sio)
// gives it under `sysfsRoot` (/sys, or a test's tree): looked for as
// class/tty/NAME/device/latency_timer and bus/usb-serial/devices/NAME/
// latency_timer, NAME being the device's own name (ttyUSB0). Nullopt when
// neither is there or neither holds a number from 0 to 255.
std::optional<int> readLatencyTimer(const std::string& sysfsRoot, const std::string& devicePath);

} // namespace deckhand
