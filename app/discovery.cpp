// SPDX-License-Identifier: MIT
// Listing the serial ports at start-up into the port pop-up.
#include "app/line_state.h"
#include "app/serial_controller.h"
#include "protocol/format.h"
#include "serial/port_finder.h"

namespace deckhand {

namespace {

// The port's title in the pop-up: the last path component less its first
// three characters (/dev/ttyUSB0 shows USB0). A shorter component shows whole.
std::string portTitle(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    return last.size() < 3 ? last : last.substr(3);
}

} // namespace

int32_t SerialController::FindModems(std::unique_ptr<PortIterator>& iterator) {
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

void SerialController::GetSerialPortPaths(PortIterator& iterator) {
    m_portNameArray = std::make_unique<std::vector<std::string>>();
    m_portNameArray->reserve(1);
    int counter = 0;
    std::optional<std::string> path;
    while (iterator.next(path)) {
        if (!path) continue;
        m_portNameArray->push_back(*path);
        log(format("BSD Path %d: %s\n", counter, path->c_str()));
        ++counter;
    }
}

void SerialController::initSerialPortControls() {
    std::unique_ptr<PortIterator> iterator;
    bool havePorts = false;
    if (FindModems(iterator) == 0 && iterator) {
        GetSerialPortPaths(*iterator);
        const int count = static_cast<int>(m_portNameArray->size());
        std::vector<std::string> titles;
        titles.reserve(m_portNameArray->size());
        for (const std::string& path : *m_portNameArray)
            titles.push_back(portTitle(path));
        if (count >= 1) {
            if (m_currentPortIndex >= count) m_currentPortIndex = 0;
            havePorts = true;
        }
        m_panel->showPorts(titles, havePorts ? m_currentPortIndex : -1);
    }
    m_panel->setPortControlsEnabled(havePorts);
    if (!havePorts) m_panel->showLineState(kNoPortsStatus);
    iterator.reset();
    disableControls();
}

} // namespace deckhand
