// SPDX-License-Identifier: MIT
// The controller's state, start-up and panel: enabling, lamps and the poll timer.
#include "app/serial_controller.h"

#include <algorithm>

namespace deckhand {

SerialController::SerialController(ControllerServices services)
    : m_services(services), m_engine(services.reactor, services.syscalls, services.clock) {
    m_portPaths = nullptr;
    m_currentPortIndex = 0;
    m_reopenLine = false;
    m_timerPeriod = 0.2;
    m_autoStatus = 0;
    m_autoIndex = 0;

    std::vector<std::vector<uint8_t>> commands;
    commands.reserve(kCommands.size());
    for (const Command& command : kCommands)
        commands.emplace_back(command.message.begin(), command.message.end());
    m_commands = std::make_unique<const std::vector<std::vector<uint8_t>>>(std::move(commands));
    m_pollSequence =
        std::make_unique<const std::vector<int>>(kPollSequence.begin(), kPollSequence.end());
    m_services.timer.setCallback([this] { pollStep(); });
}

SerialController::~SerialController() {
    // The timer outlives the controller: it must neither fire nor keep `this`.
    m_services.timer.stop();
    m_services.timer.setCallback(nullptr);
    // The lists go in this order; the line is closed at termination, not here.
    m_portPaths.reset();
    m_commands.reset();
    m_pollSequence.reset();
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
    m_panel->setAutoStatus(m_autoStatus != 0);
}

void SerialController::finishStartUp() {
    m_panel->requestRedraw();
}

bool SerialController::windowShouldClose() {
    return true;
}

bool SerialController::applicationShouldTerminateAfterLastWindowClosed() {
    return true;
}

void SerialController::menuNeedsUpdate() {}

bool SerialController::validateMenuItem() {
    return true;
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
