// SPDX-License-Identifier: MIT
// Listing the serial ports into the port pop-up: at start-up, on request
// and as devices come and go.
#include "app/line_state.h"
#include "app/serial_controller.h"
#include "protocol/format.h"
#include "serial/network_syscalls.h"
#include "serial/port_finder.h"
#include "serial/port_info.h"

#include <algorithm>
#include <cerrno>

namespace deckhand {

namespace {

// The port's title in the pop-up: the last path component less its first
// three characters (/dev/ttyUSB0 shows USB0). A shorter component shows whole,
// and so does a network port's name (tcp://HOST:PORT).
std::string portTitle(const std::string& path) {
    if (!networkScheme(path).empty()) return path;
    const auto slash = path.find_last_of('/');
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    return last.size() < 3 ? last : last.substr(3);
}

// The whole last component (the path itself when it ends in a slash), for an
// item whose title would be empty.
std::string deviceName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos || slash + 1 == path.size()) return path;
    return path.substr(slash + 1);
}

std::string portToolTip(const PortInfo& info, std::optional<int> latencyTimer) {
    std::string tip = info.path;
    if (!info.vendor.empty()) tip += "\nVendor: " + info.vendor;
    if (!info.model.empty()) tip += "\nModel: " + info.model;
    if (!info.serial.empty()) tip += "\nSerial number: " + info.serial;
    if (latencyTimer) tip += format("\nLatency timer: %d ms", *latencyTimer);
    return tip;
}

} // namespace

int32_t SerialController::findPorts(std::unique_ptr<PortIterator>& iterator) {
    PortFinder& finder = m_services.portFinder;
    // The step's name is asked for after the step, which may name the call
    // within it that failed.
    auto checked = [&](PortFinder::Step step, int32_t result) {
        if (result != 0)
            m_services.diagnostics.out(format("%s returned %d\n", finder.stepName(step), result));
        return result;
    };
    if (const int32_t result = checked(PortFinder::Context, finder.createContext())) return result;
    if (const int32_t result = checked(PortFinder::Match, finder.addMatch())) return result;
    return checked(PortFinder::Scan, finder.scan(iterator));
}

void SerialController::collectPortPaths(PortIterator& iterator) {
    m_portPaths = std::make_unique<std::vector<std::string>>();
    m_portPaths->reserve(1);
    int counter = 0;
    std::optional<std::string> path;
    while (iterator.next(path)) {
        if (!path) continue;
        m_portPaths->push_back(*path);
        log(format("BSD Path %d: %s\n", counter, path->c_str()));
        ++counter;
    }
}

void SerialController::addPort(const std::string& path) {
    if (!m_portPaths) m_portPaths = std::make_unique<std::vector<std::string>>();
    std::vector<std::string>& ports = *m_portPaths;
    auto found = std::find(ports.begin(), ports.end(), path);
    if (found == ports.end()) {
        ports.push_back(path);
        log(format("Added port %d: %s\n", static_cast<int>(ports.size() - 1), path.c_str()));
        found = ports.end() - 1;
    }
    const auto index = static_cast<int32_t>(found - ports.begin());
    std::vector<std::string> titles;
    titles.reserve(ports.size());
    for (const std::string& port : ports)
        titles.push_back(portTitle(port));
    // The pop-up shows the new port before the choice closes the old line,
    // as a pick in the pop-up would have it.
    m_panel->showPorts(titles, index);
    m_panel->setPortControlsEnabled(true);
    choosePort(index);
}

void SerialController::listPortsAtStart() {
    std::unique_ptr<PortIterator> iterator;
    bool havePorts = false;
    if (findPorts(iterator) == 0 && iterator) {
        collectPortPaths(*iterator);
        const int count = static_cast<int>(m_portPaths->size());
        if (count >= 1) {
            if (m_currentPortIndex >= count) m_currentPortIndex = 0;
            havePorts = true;
            m_wantedPath = (*m_portPaths)[static_cast<size_t>(m_currentPortIndex)];
        }
        showPortList(havePorts ? m_currentPortIndex : -1);
    }
    m_panel->setPortControlsEnabled(havePorts);
    if (!havePorts) m_panel->showLineState(kNoPortsStatus);
    iterator.reset();
    disableControls();
}

void SerialController::showPortList(int selected) {
    std::vector<std::string> titles;
    std::vector<PortItemDetail> details;
    titles.reserve(m_portPaths->size());
    details.reserve(m_portPaths->size());
    for (const std::string& path : *m_portPaths) {
        titles.push_back(portTitle(path));
        details.push_back({deviceName(path), portToolTip(m_services.portFinder.describe(path),
                                                         readLatencyTimer(m_sysfsRoot, path))});
    }
    m_panel->showPorts(titles, selected);
    m_panel->describePorts(details);
}

void SerialController::rescanPorts() {
    std::unique_ptr<PortIterator> iterator;
    // A failed listing has said which step failed; the list stays as it was.
    if (findPorts(iterator) != 0 || !iterator) return;
    std::vector<std::string> paths;
    std::optional<std::string> path;
    while (iterator->next(path))
        if (path) paths.push_back(*path);
    iterator.reset();

    // An open line stays open and chosen, even if the listing no longer
    // shows its device (the monitor closes it when the device goes).
    const bool open = m_line.fd >= 0;
    const std::string& keep = open ? m_linePath : m_wantedPath;
    if (open && std::find(paths.begin(), paths.end(), m_linePath) == paths.end())
        paths.push_back(m_linePath);
    const auto found = std::find(paths.begin(), paths.end(), keep);
    m_currentPortIndex = found != paths.end() ? static_cast<int32_t>(found - paths.begin()) : 0;

    if (!m_portPaths) m_portPaths = std::make_unique<std::vector<std::string>>();
    *m_portPaths = std::move(paths);
    const bool havePorts = !m_portPaths->empty();
    showPortList(havePorts ? m_currentPortIndex : -1);
    m_panel->setPortControlsEnabled(havePorts);
}

void SerialController::portsChanged(const std::vector<PortChange>& changes) {
    if (changes.empty()) return;
    // Only ports the list offers (or offered) are logged: udev also reports
    // ttys that are no serial port.
    auto listed = [this](const std::string& path) {
        return m_portPaths &&
               std::find(m_portPaths->begin(), m_portPaths->end(), path) != m_portPaths->end();
    };
    for (const PortChange& change : changes) {
        if (change.kind != PortChange::Removed) continue;
        const bool openOne =
            m_line.fd >= 0 && (change.path == m_linePath || change.path == m_lineDevice);
        if (openOne || listed(change.path)) log(format("Port removed: %s\n", change.path.c_str()));
        if (openOne) noteLineLoss(LineLoss{true, ENODEV});
    }
    closeLostLine();
    rescanPorts();
    for (const PortChange& change : changes)
        if (change.kind == PortChange::Added && listed(change.path))
            log(format("Port added: %s\n", change.path.c_str()));
}

} // namespace deckhand
