// SPDX-License-Identifier: MIT
// Sending a command by its index and reading, showing the reply.
#include "serial/exchange.h"
#include "app/serial_controller.h"
#include "protocol/format.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace deckhand {

bool SerialController::checkCommandIndex(int32_t commandIndex) {
    if (commandIndex >= 0 && commandIndex < static_cast<int32_t>(m_commands.size())) return true;
    setText(PanelText::Xmit, format("Invalid command index: %d\n", commandIndex));
    return false;
}

void SerialController::sendCommand(int32_t commandIndex) {
    m_trace = {};
    if (!checkCommandIndex(commandIndex)) return;
    sendBytes(m_commands[static_cast<size_t>(commandIndex)]);
}

void SerialController::sendBytes(Bytes message) {
    m_reading = {};
    m_statusBefore = statusMemory();
    if (m_line.fd < 0) {
        setText(PanelText::Xmit, "Serial port not open!");
        return;
    }
    std::memcpy(m_xmtBuffer, message.data(), message.size());
    m_xmtLength = static_cast<int32_t>(message.size());

    LineLoss loss;
    const auto written = static_cast<int32_t>(
        sendMessage(m_services.syscalls, m_line.fd,
                    Bytes(m_xmtBuffer, static_cast<size_t>(m_xmtLength)), &loss));
    m_trace.sent = true;
    m_trace.writeFailed = written < m_xmtLength;
    if (written < m_xmtLength)
        log(format("Tried to send %d bytes, write() returned %d\n", m_xmtLength, written));
    // The reply is still read, as on any failed write, so the exchange shows
    // what it always has; awaitReply closes the line at its end.
    noteLineLoss(loss);
}

void SerialController::showSentBytes(int32_t commandIndex) {
    if (!checkCommandIndex(commandIndex)) return;
    setText(PanelText::Xmit, hexText(m_commands[static_cast<size_t>(commandIndex)]));
}

void SerialController::awaitReply(Received then) {
    if (m_line.fd < 0) {
        setText(PanelText::Receive, "Serial port not open!");
        then(false, -1);
        return;
    }
    m_received = std::move(then);
    m_engine.receive(m_line.fd, m_rcvBuffer, [this](const Reply& reply) { replyIn(reply); });
}

void SerialController::replyIn(const Reply& reply) {
    m_stopTime = reply.stopTime;
    noteLineLoss(reply.loss);
    m_trace.outcome = reply.outcome;
    m_trace.expected = reply.expected;
    m_trace.lost = m_lineLoss.gone;
    // The reply is read here, once; the panel, the lamps and the observer
    // all take this reading.
    m_reading = readReply(Bytes(m_xmtBuffer, static_cast<size_t>(m_xmtLength)),
                          Bytes(m_rcvBuffer, static_cast<size_t>(std::max(0, reply.count))),
                          reply.outcome == ReplyOutcome::Complete);
    bool whole = false;
    switch (reply.outcome) {
    case ReplyOutcome::Complete: whole = true; break;
    case ReplyOutcome::Silent: setText(PanelText::PortStatus, "No VTR detected"); break;
    case ReplyOutcome::Short:
        log(format("receiveMessage: tried to get %d bytes, but only got %d\n", reply.expected,
                   reply.count));
        break;
    }
    closeLostLine();
    const Received then = std::move(m_received);
    m_received = nullptr;
    if (then) then(whole, reply.count);
}

void SerialController::abandonExchange() {
    if (!m_engine.busy()) return;
    m_engine.abandon();
    m_received = nullptr;
    m_trace.cancelled = true;
    if (m_observer != nullptr) m_stopTime = m_services.clock.microseconds();
    reportExchange(m_flightOrigin, m_flightStartUs, 0);
    m_trace = {};
    m_busy = false;
    m_anyTimeData = false;
    // They were meant for the line that is going.
    m_waiting.clear();
    m_pollWaiting = false;
}

void SerialController::noteLineLoss(const LineLoss& loss) {
    if (loss.gone && !m_lineLoss.gone) m_lineLoss = loss;
}

void SerialController::closeLostLine() {
    if (!m_lineLoss.gone) return;
    const LineLoss loss = m_lineLoss;
    m_lineLoss = {};
    if (m_line.fd < 0) return;
    const std::string path = m_linePath;
    // As the close button does, except that the port status keeps what the
    // exchange showed ("No VTR detected" for a reply that never came).
    closeLine(false);
    m_lineLost = true;
    m_latencyWarningShown = false; // the message below takes its place
    const char* reason = loss.error != 0 ? std::strerror(loss.error) : "hung up";
    m_panel->showLineStatus(format("Line lost: %s - %s (device unplugged?)", path.c_str(), reason));
}

void SerialController::reportExchange(RecordOrigin origin, uint64_t startUs, int32_t replyLength) {
    // The grid shows the one status memory the lamps read, watched or not.
    const StatusMemory now = statusMemory();
    if (now != m_statusBefore) m_panel->showDeckStatus(now);
    if (m_observer == nullptr || !m_trace.sent) return;
    ExchangeFacts facts;
    facts.roundTripUs = m_stopTime > startUs ? m_stopTime - startUs : 0;
    // The wall clock when the exchange began: now, less its round trip.
    facts.wallClockMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count() -
                        static_cast<int64_t>(facts.roundTripUs / 1000);
    facts.origin = origin;
    facts.path = m_linePath;
    facts.sent = Bytes(m_xmtBuffer, static_cast<size_t>(m_xmtLength));
    facts.reply = Bytes(m_rcvBuffer, static_cast<size_t>(std::max(0, replyLength)));
    facts.writeFailed = m_trace.writeFailed;
    facts.lineLost = m_trace.lost;
    facts.outcome = m_trace.outcome;
    facts.expected = m_trace.expected;
    facts.cancelled = m_trace.cancelled;
    facts.reading = &m_reading;
    // The observer gets the facts: a record's texts are made only if it asks.
    m_observer->exchangedFacts(facts, m_statusBefore);
}

void SerialController::showReceivedBytes(const uint8_t* bytes, int32_t length) {
    if (bytes == nullptr || length <= 0) {
        setText(PanelText::Receive, "No response");
        return;
    }
    const Bytes reply(bytes, static_cast<size_t>(length));
    setText(PanelText::Receive, hexText(reply) + replyMark(reply));
}

} // namespace deckhand
