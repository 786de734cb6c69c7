#include "app/serial_controller.h"
#include "protocol/format.h"
#include "protocol/messages.h"
#include "serial/terminal.h"

#include <cstring>
#include <termios.h>

namespace deckhand {

namespace {

constexpr uint64_t kReceiveDeadlineMicroseconds = 500000;

} // namespace

bool SerialController::checkCommandIndex(int32_t commandIndex) {
    if (commandIndex >= 0 && commandIndex < static_cast<int32_t>(m_commandArray->size()))
        return true;
    m_xmtStatus->setText(format("Invalid command index: %d\n", commandIndex));
    return false;
}

void SerialController::sendCommand(int32_t commandIndex) {
    if (!checkCommandIndex(commandIndex)) return;
    if (m_fileDescriptor < 0) {
        m_xmtStatus->setText("Serial port not open!");
        return;
    }
    Terminal& tty = m_services.terminal;
    tty.tcflush(m_fileDescriptor, TCIFLUSH);

    const std::vector<uint8_t>& message = (*m_commandArray)[commandIndex];
    std::memcpy(m_xmtBuffer, message.data(), message.size());
    m_xmtLength = static_cast<int32_t>(message.size());

    const auto written = static_cast<int32_t>(
        tty.write(m_fileDescriptor, m_xmtBuffer, static_cast<size_t>(m_xmtLength)));
    if (written < m_xmtLength)
        log(format("Tried to send %d bytes, write() returned %d\n", m_xmtLength, written));
}

void SerialController::showXmitBytes(int32_t commandIndex) {
    if (!checkCommandIndex(commandIndex)) return;
    m_xmtStatus->setText(hexText((*m_commandArray)[commandIndex]));
}

bool SerialController::receiveMessage(int32_t* length) {
    if (m_fileDescriptor < 0) {
        m_rcvStatus->setText("Serial port not open!");
        return false;
    }
    Terminal& tty = m_services.terminal;
    Clock& clock = m_services.clock;
    auto* buffer = reinterpret_cast<uint8_t*>(m_rcvBuffer);

    const uint64_t startTime = clock.microseconds();
    if (tty.read(m_fileDescriptor, buffer, 1) <= 0) {
        m_portStatus->setText("No VTR detected");
        *length = 0;
        m_stopTime = clock.microseconds();
        return false;
    }

    uint64_t now = clock.microseconds();
    const int32_t expected = messageLength(buffer[0]);
    int32_t received = 1;
    while (received < expected) {
        if (now >= startTime + kReceiveDeadlineMicroseconds) {
            log(format("receiveMessage: tried to get %d bytes, but only got %d\n", expected,
                       received));
            *length = received;
            m_stopTime = clock.microseconds();
            return false;
        }
        const ssize_t got =
            tty.read(m_fileDescriptor, buffer + received, static_cast<size_t>(expected - received));
        if (got > 0) received += static_cast<int32_t>(got);
        now = clock.microseconds();
    }
    *length = received;
    m_stopTime = clock.microseconds();
    return true;
}

void SerialController::showReceiveMessage(const uint8_t* bytes, int32_t length) {
    if (bytes == nullptr || length <= 0) {
        m_rcvStatus->setText("No response");
        return;
    }
    const Bytes reply(bytes, static_cast<size_t>(length));
    m_rcvStatus->setText(hexText(reply) + replyMark(reply));
}

} // namespace deckhand
