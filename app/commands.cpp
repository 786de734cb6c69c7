#include "app/serial_controller.h"
#include "protocol/format.h"

namespace deckhand {

void SerialController::doSendCommand(Control* sender) {
    int32_t commandIndex = 0;
    if (auto* popup = dynamic_cast<PopUpButton*>(sender)) {
        commandIndex = popup->selectedTag();
    } else {
        commandIndex = sender->tag();
        m_stopButton->setState(0);
        m_playButton->setState(0);
        m_rewindButton->setState(0);
        m_fastfwdButton->setState(0);
        if (auto* button = dynamic_cast<TransportButton*>(sender)) button->setState(1);
    }

    showXmitBytes(commandIndex);
    m_startTime = m_services.clock.microseconds();
    sendCommand(commandIndex);
    const uint64_t sentTime = m_services.clock.microseconds();
    // Single precision first, as the timings have always been reported.
    const double xmitTime =
        static_cast<double>(static_cast<float>(sentTime - m_startTime)) / 1000.0;
    log(format("Xmit time = %3.2f msec\n", xmitTime));

    int32_t length = 0;
    if (receiveMessage(&length)) {
        const auto* reply = reinterpret_cast<const uint8_t*>(m_rcvBuffer);
        showReceiveMessage(reply, length);
        parseReceiveMessage(reply, length);
        const double roundTrip =
            static_cast<double>(static_cast<float>(m_stopTime - m_startTime) / 1000.0f);
        log(format("duration = %3.1f msec\n", roundTrip));
        m_roundTripTime->setText(format("%3.2f msec", roundTrip));
    } else {
        m_roundTripTime->setText("--");
    }
}

void SerialController::TimerIRQ() {
    stopTimer();
    const int32_t count = static_cast<int32_t>(m_autoCommandArray->size());
    if (m_autoIndex >= 0 && m_autoIndex < count) {
        sendCommand((*m_autoCommandArray)[m_autoIndex]);
        int32_t length = 0;
        if (receiveMessage(&length))
            parseReceiveMessage(reinterpret_cast<const uint8_t*>(m_rcvBuffer), length);
    }
    ++m_autoIndex;
    if (m_autoIndex < 0 || m_autoIndex >= count) m_autoIndex = 0;
    if (m_bAutoStatus) startTimerWithPeriod(m_timerPeriod);
}

void SerialController::doAutoStatus(Control* sender) {
    auto* checkBox = dynamic_cast<CheckBox*>(sender);
    const int value = checkBox ? checkBox->intValue() : 0;
    m_bAutoStatus = static_cast<uint8_t>(value & 0xFF);
    if (m_bAutoStatus && !m_timer) startTimerWithPeriod(m_timerPeriod);
}

} // namespace deckhand
