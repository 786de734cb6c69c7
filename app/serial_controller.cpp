// SPDX-License-Identifier: MIT
// The controller's state, start-up and panel: enabling, lamps and the poll timer.
#include "app/serial_controller.h"

#include <algorithm>

namespace deckhand {

SerialController::SerialController(ControllerServices services)
    : m_services(services), m_engine(services.reactor, services.syscalls, services.clock) {
    m_commands.reserve(kCommands.size());
    for (const Command& command : kCommands)
        m_commands.emplace_back(command.message.begin(), command.message.end());
    m_services.timer.setCallback([this] { pollStep(); });
}

SerialController::~SerialController() {
    // The timer outlives the controller: it must neither fire nor keep `this`.
    m_services.timer.stop();
    m_services.timer.setCallback(nullptr);
}

void SerialController::connectPanel(Panel& panel) {
    m_panel = &panel;
}

void SerialController::log(const std::string& line) {
    m_services.diagnostics.log(line);
}

void SerialController::start() {
    m_panel->showTransportAsLamps();
    listPortsAtStart();
    m_panel->setAutoStatus(m_autoStatus);
}

void SerialController::finishStartUp() {
    m_panel->requestRedraw();
}

void SerialController::enableControls() {
    m_panel->setCommandControlsEnabled(true);
}

void SerialController::disableControls() {
    m_panel->setCommandControlsEnabled(false);
    setText(PanelText::Timecode, "--:--:--:--");
    if (*m_shownSource != '\0') {
        m_shownSource = "";
        setText(PanelText::TimecodeSource, "");
    }
    std::fill(std::begin(m_statusData), std::end(m_statusData), 0);
    m_describer.forgetStatus();
    showTransportLamps();
}

void SerialController::showTransportLamps() {
    const uint8_t transport = m_statusData[1];
    m_panel->setLamp(Transport::Stop, (transport & 0x20) != 0);
    m_panel->setLamp(Transport::Play, (transport & 0x01) != 0);
    m_panel->setLamp(Transport::Rewind, (transport & 0x08) != 0);
    m_panel->setLamp(Transport::FastFwd, (transport & 0x04) != 0);
}

void SerialController::startTimer(double period) {
    m_timerPeriod = period;
    m_services.timer.start(period);
}

void SerialController::stopTimer() {
    m_services.timer.stop();
}

} // namespace deckhand
