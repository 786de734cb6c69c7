// SPDX-License-Identifier: MIT
// Decoded replies applied to the panel and the status mirror.
#include "app/serial_controller.h"
#include "protocol/decode.h"

#include <algorithm>
#include <cstring>

namespace deckhand {

namespace {

Bytes replyBytes(const uint8_t* bytes, int32_t length) {
    return bytes == nullptr || length <= 0 ? Bytes() : Bytes(bytes, static_cast<size_t>(length));
}

} // namespace

void SerialController::takeReply(const uint8_t* bytes, int32_t length) {
    if (bytes == nullptr || length < 2) return;
    switch (classifyReply(replyBytes(bytes, length))) {
    case ReplyKind::TimeData: takeTimecode(bytes, length); break;
    case ReplyKind::DeviceType: takeDeviceType(bytes, length); break;
    case ReplyKind::StatusData: takeStatus(bytes, length); break;
    case ReplyKind::Other:
        if (m_anyTimeData) {
            if (const auto time = decodeTimeData(replyBytes(bytes, length))) {
                setText(PanelText::Timecode, time->text);
                showTimecodeSource(time->kind);
            }
        }
        break;
    }
}

void SerialController::showTimecodeSource(uint8_t kind) {
    const char* source = timeDataSourceName(kind);
    if (std::strcmp(source, m_shownSource) == 0) return;
    m_shownSource = source;
    setText(PanelText::TimecodeSource, source);
}

void SerialController::takeDeviceType(const uint8_t* bytes, int32_t length) {
    if (const auto model = decodeDeviceType(replyBytes(bytes, length)))
        setText(PanelText::PortStatus, model->text);
}

void SerialController::takeTimecode(const uint8_t* bytes, int32_t length) {
    if (const auto time = decodeTimecode(replyBytes(bytes, length))) {
        setText(PanelText::Timecode, time->text);
        showTimecodeSource(time->kind);
    }
}

void SerialController::takeStatus(const uint8_t* bytes, int32_t length) {
    const auto status = decodeStatus(replyBytes(bytes, length), Bytes(m_xmtBuffer));
    if (!status) return;
    std::copy_n(status->bytes.begin(), status->count, m_statusData + status->start);
    showTransportLamps();
}

} // namespace deckhand
