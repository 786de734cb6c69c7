#include "app/serial_controller.h"
#include "protocol/messages.h"

#include <algorithm>

namespace deckhand {

void SerialController::parseReceiveMessage(const uint8_t* bytes, int32_t length) {
    if (bytes == nullptr || length < 2) return;
    switch (classifyReply(Bytes(bytes, static_cast<size_t>(length)))) {
    case ReplyKind::TimeData: parseReceiveTimecodeMsg(bytes, length); break;
    case ReplyKind::DeviceType: parseReceiveDeviceTypeMsg(bytes, length); break;
    case ReplyKind::StatusData: parseReceiveStatusDataMsg(bytes, length); break;
    case ReplyKind::Other: break;
    }
}

void SerialController::parseReceiveDeviceTypeMsg(const uint8_t* bytes, int32_t) {
    m_portStatus->setText(deviceTypeText(deviceCode(bytes[2], bytes[3])));
}

void SerialController::parseReceiveTimecodeMsg(const uint8_t* bytes, int32_t) {
    m_tcStatus->setText(timecodeText(bytes[2], bytes[3], bytes[4], bytes[5]));
}

void SerialController::parseReceiveStatusDataMsg(const uint8_t* bytes, int32_t length) {
    const auto run = statusRun(Bytes(m_xmtBuffer, sizeof m_xmtBuffer), length);
    if (!run) return;
    std::copy_n(bytes + 2, run->storeCount, m_statusData + run->start);
    showVtrStatus();
}

} // namespace deckhand
