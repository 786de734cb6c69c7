// SPDX-License-Identifier: MIT
// The hardware serial ports with what udev knows of them (USB vendor, model, serial).
#pragma once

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

} // namespace deckhand
