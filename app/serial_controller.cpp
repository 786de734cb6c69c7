// SPDX-License-Identifier: MIT
// The controller's state, start-up and panel: enabling, lamps and the poll timer.
#include "app/serial_controller.h"

#include "app/poll_period.h"

#include <algorithm>
#include <cmath>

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
    // So does the reactor, with a set-up's watch and deadline.
    endLineSetupWaits();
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
    m_panel->showDeckStatus(m_describer.status());
    showTransportLamps();
}

void SerialController::showTransportLamps() {
    const uint8_t transport = m_statusData[1];
    m_panel->setLamp(Transport::Stop, (transport & 0x20) != 0);
    m_panel->setLamp(Transport::Play, (transport & 0x01) != 0);
    m_panel->setLamp(Transport::Rewind, (transport & 0x08) != 0);
    m_panel->setLamp(Transport::FastFwd, (transport & 0x04) != 0);
}

void SerialController::setPollPeriod(double seconds) {
    const double chosen = seconds > 0 && std::isfinite(seconds) ? seconds : 0;
    if (chosen == m_chosenPeriod) return;
    m_chosenPeriod = chosen;
    // A timer waiting for its next step takes the new period at once; a step
    // in flight takes it when it re-arms the timer.
    if (timerScheduled())
        m_services.timer.start(m_chosenPeriod > 0 ? m_chosenPeriod : m_timerPeriod);
    showPollPeriod();
}

void SerialController::startTimer(double period) {
    m_timerPeriod = period;
    m_services.timer.start(m_chosenPeriod > 0 ? m_chosenPeriod : period);
    showPollPeriod();
}

void SerialController::showPollPeriod() {
    if (m_panel == nullptr) return;
    const bool polling = m_autoStatus && m_line.fd >= 0;
    if (!polling) {
        if (m_pollPeriodShown) m_panel->showPollPeriod("");
        m_pollPeriodShown = false;
        return;
    }
    // Every step re-arms the timer: only a change is told.
    if (m_pollPeriodShown && m_shownTimerPeriod == m_timerPeriod &&
        m_shownChosenPeriod == m_chosenPeriod)
        return;
    m_pollPeriodShown = true;
    m_shownTimerPeriod = m_timerPeriod;
    m_shownChosenPeriod = m_chosenPeriod;
    m_panel->showPollPeriod(pollPeriodText(m_timerPeriod, m_chosenPeriod));
}

void SerialController::stopTimer() {
    m_services.timer.stop();
}

} // namespace deckhand
