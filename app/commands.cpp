// SPDX-License-Identifier: MIT
// The operator's command actions with their round-trip timing, and the poll step.
#include "app/serial_controller.h"
#include "protocol/format.h"

namespace deckhand {

void SerialController::doSendCommand(int32_t commandIndex) {
    runCommandAction(commandIndex);
}

void SerialController::doSendCommand(Transport button) {
    for (Transport lamp : {Transport::Stop, Transport::Play, Transport::Rewind, Transport::FastFwd})
        m_panel->setLamp(lamp, false);
    m_panel->setLamp(button, true);
    runCommandAction(transportCommand(button));
}

void SerialController::runCommandAction(int32_t commandIndex) {
    showXmitBytes(commandIndex);
    m_startTime = m_services.clock.microseconds();
    sendCommand(commandIndex);
    finishExchange();
}

void SerialController::doSendMessage(std::vector<uint8_t> message) {
    if (message.size() < 2 || message.size() > sizeof(m_xmtBuffer)) {
        setText(PanelText::Xmit, format("Invalid message: %zu bytes\n", message.size()));
        return;
    }
    setText(PanelText::Xmit, hexText(message));
    m_startTime = m_services.clock.microseconds();
    sendBytes(message);
    // Time data of any source may come back to a message typed by hand.
    m_anyTimeData = true;
    finishExchange();
    m_anyTimeData = false;
}

void SerialController::finishExchange() {
    const uint64_t sentTime = m_services.clock.microseconds();
    // Single precision first, as the timings have always been reported.
    const double xmitTime =
        static_cast<double>(static_cast<float>(sentTime - m_startTime)) / 1000.0;
    log(format("Xmit time = %3.2f msec\n", xmitTime));

    int32_t length = 0;
    if (receiveMessage(&length)) {
        showReceiveMessage(m_rcvBuffer, length);
        parseReceiveMessage(m_rcvBuffer, length);
        const double roundTrip =
            static_cast<double>(static_cast<float>(m_stopTime - m_startTime) / 1000.0f);
        log(format("duration = %3.1f msec\n", roundTrip));
        setText(PanelText::RoundTrip, format("%3.2f msec", roundTrip));
    } else {
        setText(PanelText::RoundTrip, "--");
    }
    reportExchange("click", m_startTime, length);
}

void SerialController::TimerIRQ() {
    stopTimer();
    const auto count = static_cast<int32_t>(m_autoCommandArray->size());
    const bool wasOpen = m_line.fd >= 0;
    if (m_autoIndex >= 0 && m_autoIndex < count) {
        // The poll step reads the clock for its round trip only when watched.
        const uint64_t startUs = m_observer != nullptr ? m_services.clock.microseconds() : 0;
        sendCommand((*m_autoCommandArray)[static_cast<size_t>(m_autoIndex)]);
        int32_t length = 0;
        if (receiveMessage(&length)) parseReceiveMessage(m_rcvBuffer, length);
        reportExchange("poll", startUs, length);
    }
    ++m_autoIndex;
    if (m_autoIndex < 0 || m_autoIndex >= count) m_autoIndex = 0;
    // A step that lost the line closed it: polling ends with it.
    const bool lostNow = wasOpen && m_line.fd < 0;
    if (m_bAutoStatus && !lostNow) startTimerWithPeriod(m_timerPeriod);
}

void SerialController::doAutoStatus(int value) {
    m_bAutoStatus = static_cast<uint8_t>(value & 0xFF);
    if (m_bAutoStatus && !timerScheduled()) startTimerWithPeriod(m_timerPeriod);
}

} // namespace deckhand
