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
    takeReading(readReply(Bytes(m_xmtBuffer, static_cast<size_t>(m_xmtLength)),
                          replyBytes(bytes, length), true));
}

void SerialController::takeReading(const ReplyReading& reading) {
    // A reply of the right length is taken whatever its checksum, as the
    // panel always has.
    if (!reading.whole) return;
    std::visit(Overloaded{
                   [](const std::monostate&) {},
                   [&](const ModelReport& model) { setText(PanelText::PortStatus, model.text); },
                   [&](const TimecodeReport& time) {
                       // The time kinds the window polls for are always shown;
                       // the others only when asked to.
                       if (!m_anyTimeData && reading.shape != ReplyKind::TimeData) return;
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
               reading.report);
}

void SerialController::showTimecodeSource(uint8_t kind) {
    const char* source = timeDataSourceName(kind);
    if (std::strcmp(source, m_shownSource) == 0) return;
    m_shownSource = source;
    setText(PanelText::TimecodeSource, source);
}

StatusMemory SerialController::statusMemory() const {
    StatusMemory memory{};
    std::copy(std::begin(m_statusData), std::end(m_statusData), memory.begin());
    return memory;
}

} // namespace deckhand
