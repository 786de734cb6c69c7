// SPDX-License-Identifier: MIT
// The real port finder: serial ports with a driver, from sysfs and libudev, and their details.
#include "serial/port_finder.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <libudev.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace deckhand {

bool isHardwareSerialPort(const std::string& parentDriver, const std::string& portType) {
    // Consoles, ptmx and pseudo-terminals hang off no driver-bound device; a
    // serial-core port of type 0 is a placeholder with no UART behind it.
    return !parentDriver.empty() && portType != "0";
}

std::optional<std::vector<std::string>> ttysWithDeviceDriver(const std::string& classDir) {
    DIR* dir = ::opendir(classDir.c_str());
    if (dir == nullptr) return std::nullopt;
    std::vector<std::string> names;
    std::string link;
    char target[PATH_MAX];
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        link = classDir;
        link += '/';
        link += entry->d_name;
        link += "/device/driver";
        if (::readlink(link.c_str(), target, sizeof target) > 0) names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

namespace {

// Where the kernel lists every tty, whatever libudev scans.
constexpr const char* kTtyClassDir = "/sys/class/tty";

// libudev takes a sysname match as a shell pattern.
bool hasPatternCharacter(const std::string& name) {
    return name.find_first_of("*?[\\") != std::string::npos;
}

// For calls that report failure with NULL and maybe errno.
int nullResultError() {
    return errno != 0 ? -errno : -ENOMEM;
}

std::string orEmpty(const char* text) {
    return text != nullptr ? text : std::string();
}

// The driver of a tty's parent device, from the "device/driver" link the
// kernel gives every class device with a parent: one readlink, where
// udev_device_get_parent would build a device for each directory above the
// tty. Empty when there is no parent or it has no driver.
std::string parentDriver(const char* syspath) {
    std::string link = syspath;
    link += "/device/driver";
    char target[PATH_MAX];
    const ssize_t length = readlink(link.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof target) return {};
    const std::string_view driverPath(target, static_cast<size_t>(length));
    const size_t slash = driverPath.rfind('/');
    return std::string(slash == std::string_view::npos ? driverPath : driverPath.substr(slash + 1));
}

class UdevPortIterator final : public PortIterator {
public:
    // Holds its own references, so it may outlive the finder that made it.
    UdevPortIterator(udev* context, udev_enumerate* enumerate)
        : m_udev(udev_ref(context)), m_enumerate(udev_enumerate_ref(enumerate)),
          m_entry(udev_enumerate_get_list_entry(enumerate)) {}

    ~UdevPortIterator() override {
        udev_enumerate_unref(m_enumerate);
        udev_unref(m_udev);
    }

    UdevPortIterator(const UdevPortIterator&) = delete;
    UdevPortIterator& operator=(const UdevPortIterator&) = delete;

    bool next(std::optional<std::string>& path) override {
        while (m_entry != nullptr) {
            const char* syspath = udev_list_entry_get_name(m_entry);
            m_entry = udev_list_entry_get_next(m_entry);
            // The rule drops every tty without a parent driver whatever its
            // type, so most (consoles, pseudo-terminals) cost one readlink and
            // no device object. A device gone since the scan has no link
            // either, and is not offered.
            const std::string driver = parentDriver(syspath);
            if (driver.empty()) continue;
            udev_device* device = udev_device_new_from_syspath(m_udev, syspath);
            if (device == nullptr) continue;
            const std::string type = orEmpty(udev_device_get_sysattr_value(device, "type"));
            const bool hardware = isHardwareSerialPort(driver, type);
            if (hardware) {
                const char* node = udev_device_get_devnode(device);
                path = node != nullptr ? std::optional<std::string>(node) : std::nullopt;
            }
            udev_device_unref(device);
            if (hardware) return true;
        }
        return false;
    }

private:
    udev* m_udev;
    udev_enumerate* m_enumerate;
    udev_list_entry* m_entry;
};

class UdevPortFinder final : public PortFinder {
public:
    UdevPortFinder() = default;
    ~UdevPortFinder() override {
        udev_enumerate_unref(m_enumerate);
        udev_unref(m_udev);
    }

    UdevPortFinder(const UdevPortFinder&) = delete;
    UdevPortFinder& operator=(const UdevPortFinder&) = delete;

    int createContext() override {
        udev_unref(m_udev);
        errno = 0;
        m_udev = udev_new();
        return m_udev != nullptr ? 0 : nullResultError();
    }

    int addMatch() override {
        m_matchCall = "udev_enumerate_new";
        if (m_udev == nullptr) return -EINVAL;
        udev_enumerate_unref(m_enumerate);
        errno = 0;
        m_enumerate = udev_enumerate_new(m_udev);
        if (m_enumerate == nullptr) return nullResultError();
        m_matchCall = "udev_enumerate_add_match_subsystem";
        const int result = udev_enumerate_add_match_subsystem(m_enumerate, "tty");
        if (result < 0) return result;
        return narrowToDriverBoundTtys();
    }

    int scan(std::unique_ptr<PortIterator>& iterator) override {
        if (m_enumerate == nullptr) return -EINVAL;
        const int result = udev_enumerate_scan_devices(m_enumerate);
        if (result < 0) return result;
        iterator = std::make_unique<UdevPortIterator>(m_udev, m_enumerate);
        return 0;
    }

    PortInfo describe(const std::string& path) override {
        PortInfo info;
        info.path = path;
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0 || !S_ISCHR(status.st_mode)) return info;
        // Before the first listing there is no context yet.
        udev* context = m_udev != nullptr ? udev_ref(m_udev) : udev_new();
        if (context == nullptr) return info;
        if (udev_device* device = udev_device_new_from_devnum(context, 'c', status.st_rdev)) {
            info.vendor = orEmpty(udev_device_get_property_value(device, "ID_VENDOR"));
            info.model = orEmpty(udev_device_get_property_value(device, "ID_MODEL"));
            info.serial = orEmpty(udev_device_get_property_value(device, "ID_SERIAL_SHORT"));
            udev_device_unref(device);
        }
        udev_unref(context);
        return info;
    }

    const char* stepName(Step step) const override {
        switch (step) {
        case Context: return "udev_new";
        case Match: return m_matchCall;
        case Scan: return "udev_enumerate_scan_devices";
        }
        return "unknown step";
    }

private:
    // The scan builds a device (a dozen system calls and more) for every tty
    // it lists, and a machine has dozens of consoles and pseudo-terminals for
    // each serial port; the rule keeps none of them. Naming the ttys that have
    // a driver, one readlink each, leaves libudev to decide on those alone,
    // with its own rules for which devices it lists and in what order. Where
    // the class folder cannot be read, or a name would read as a pattern, the
    // scan stays whole.
    int narrowToDriverBoundTtys() {
        const std::optional<std::vector<std::string>> names = ttysWithDeviceDriver(kTtyClassDir);
        if (!names || std::any_of(names->begin(), names->end(), hasPatternCharacter)) return 0;
        m_matchCall = "udev_enumerate_add_match_sysname";
        // No tty has a driver: a name no directory entry can have, so that
        // the scan still runs and finds nothing.
        if (names->empty()) {
            const int result = udev_enumerate_add_match_sysname(m_enumerate, "/");
            return result < 0 ? result : 0;
        }
        for (const std::string& name : *names) {
            const int result = udev_enumerate_add_match_sysname(m_enumerate, name.c_str());
            if (result < 0) return result;
        }
        return 0;
    }

    udev* m_udev = nullptr;
    udev_enumerate* m_enumerate = nullptr;
    // The call of the match step that ran last: the failing one after a failure.
    const char* m_matchCall = "udev_enumerate_add_match_subsystem";
};

} // namespace

std::unique_ptr<PortFinder> makeUdevPortFinder() {
    return std::make_unique<UdevPortFinder>();
}

} // namespace deckhand
