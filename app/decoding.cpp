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
    const Bytes reply = replyBytes(bytes, length);
    std::visit(Overloaded{
                   [](const std::monostate&) {},
                   [&](const ModelReport& model) { setText(PanelText::PortStatus, model.text); },
                   [&](const TimecodeReport& time) {
                       // The time kinds the window polls for are always shown;
                       // the others only when asked to.
                       if (!m_anyTimeData && classifyReply(reply) != ReplyKind::TimeData) return;
                       setText(PanelText::Timecode, time.text);
                       showTimecodeSource(time.kind);
                   },
                   [&](const StatusReport& status) {
                       std::copy_n(status.bytes.begin(), status.count, m_statusData + status.start);
                       showTransportLamps();
                   },
                   // Other sense returns have no field on the panel.
                   [](const SenseReport&) {},
               },
               decodeReply(reply, Bytes(m_xmtBuffer)));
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
