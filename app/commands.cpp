// SPDX-License-Identifier: MIT
// The operator's command actions with their round-trip timing, and the poll
// step. Each sends, then waits for the reply through the exchange engine;
// an action that comes while an exchange is in flight runs after it.
#include "app/serial_controller.h"
#include "protocol/format.h"

#include <algorithm>

namespace deckhand {

bool SerialController::deferred(std::function<void()> action) {
    if (!exchangeInFlight()) return false;
    m_waiting.push_back(std::move(action));
    return true;
}

void SerialController::endExchange() {
    m_busy = false;
    m_trace = {};
    while (!exchangeInFlight() && !m_waiting.empty()) {
        const std::function<void()> next = std::move(m_waiting.front());
        m_waiting.pop_front();
        next();
    }
}

void SerialController::issueCommand(int32_t commandIndex) {
    if (deferred([this, commandIndex] { issueCommand(commandIndex); })) return;
    runCommandAction(commandIndex);
}

void SerialController::issueCommand(Transport button) {
    if (deferred([this, button] { issueCommand(button); })) return;
    for (Transport lamp : {Transport::Stop, Transport::Play, Transport::Rewind, Transport::FastFwd})
        m_panel->setLamp(lamp, false);
    m_panel->setLamp(button, true);
    runCommandAction(transportCommand(button));
}

void SerialController::runCommandAction(int32_t commandIndex) {
    showSentBytes(commandIndex);
    m_startTime = m_services.clock.microseconds();
    sendCommand(commandIndex);
    finishExchange();
}

void SerialController::sendWholeMessage(std::vector<uint8_t> message, RecordOrigin origin) {
    if (deferred([this, message, origin] { sendWholeMessage(message, origin); })) return;
    if (message.size() < 2 || message.size() > sizeof(m_xmtBuffer)) {
        setText(PanelText::Xmit, format("Invalid message: %zu bytes\n", message.size()));
        return;
    }
    setText(PanelText::Xmit, hexText(message));
    m_startTime = m_services.clock.microseconds();
    sendBytes(message);
    // Time data of any source may come back to a message typed by hand; the
    // reply's end puts it back.
    m_anyTimeData = true;
    finishExchange(origin);
}

void SerialController::finishExchange(RecordOrigin origin) {
    const uint64_t sentTime = m_services.clock.microseconds();
    // Single precision first, as the timings have always been reported.
    const double xmitTime =
        static_cast<double>(static_cast<float>(sentTime - m_startTime)) / 1000.0;
    log(format("Xmit time = %3.2f msec\n", xmitTime));

    m_busy = true;
    m_flightOrigin = origin;
    m_flightStartUs = m_startTime;
    awaitReply([this, origin](bool whole, int32_t length) { showReply(whole, length, origin); });
}

void SerialController::showReply(bool whole, int32_t length, RecordOrigin origin) {
    if (whole) {
        showReceivedBytes(m_rcvBuffer, length);
        takeReading(m_reading);
        const double roundTrip =
            static_cast<double>(static_cast<float>(m_stopTime - m_startTime) / 1000.0f);
        log(format("duration = %3.1f msec\n", roundTrip));
        setText(PanelText::RoundTrip, format("%3.2f msec", roundTrip));
    } else {
        setText(PanelText::RoundTrip, "--");
    }
    reportExchange(origin, m_startTime, length);
    m_anyTimeData = false;
    endExchange();
}

void SerialController::pollStep() {
    stopTimer();
    if (exchangeInFlight()) {
        // Due while an exchange is on the line: one step waits, never more,
        // and it arms the timer again at its end.
        if (!m_pollWaiting) {
            m_pollWaiting = true;
            m_waiting.push_back([this] {
                m_pollWaiting = false;
                pollStep();
            });
        }
        return;
    }
    const auto count = static_cast<int32_t>(m_pollSequence.size());
    m_pollWasOpen = m_line.fd >= 0;
    if (m_autoIndex >= 0 && m_autoIndex < count) {
        // The poll step reads the clock for its round trip only when watched,
        // or when a chosen period counts from its start.
        m_pollStartUs =
            m_observer != nullptr || m_chosenPeriod > 0 ? m_services.clock.microseconds() : 0;
        sendCommand(m_pollSequence[static_cast<size_t>(m_autoIndex)]);
        m_busy = true;
        m_flightOrigin = RecordOrigin::Poll;
        m_flightStartUs = m_pollStartUs;
        awaitReply([this](bool whole, int32_t length) {
            if (whole) takeReading(m_reading);
            reportExchange(RecordOrigin::Poll, m_pollStartUs, length);
            nextPollStep();
        });
        return;
    }
    nextPollStep();
}

void SerialController::nextPollStep() {
    const auto count = static_cast<int32_t>(m_pollSequence.size());
    ++m_autoIndex;
    if (m_autoIndex < 0 || m_autoIndex >= count) m_autoIndex = 0;
    // A step that lost the line closed it: polling ends with it.
    const bool lostNow = m_pollWasOpen && m_line.fd < 0;
    if (m_autoStatus && !lostNow) {
        if (m_chosenPeriod > 0 && m_pollStartUs != 0) {
            // The next step one chosen period after this one started; at
            // once when the reply took longer than that.
            const uint64_t now = m_services.clock.microseconds();
            const double took = now > m_pollStartUs ? double(now - m_pollStartUs) / 1e6 : 0.0;
            m_services.timer.start(std::max(0.0, m_chosenPeriod - took));
            showPollPeriod();
        } else {
            startTimer(m_timerPeriod);
        }
    }
    endExchange();
}

void SerialController::switchAutoStatus(int value) {
    m_autoStatus = (value & 0xFF) != 0;
    if (m_autoStatus && !timerScheduled()) startTimer(m_timerPeriod);
    showPollPeriod();
}

} // namespace deckhand
