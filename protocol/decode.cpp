// SPDX-License-Identifier: MIT
// Replies decoded into plain results.
#include "protocol/decode.h"

#include <algorithm>

namespace deckhand {

std::optional<ModelReport> decodeDeviceType(Bytes reply) {
    if (reply.size() < 4) return std::nullopt;
    const uint16_t code = deviceCode(reply[2], reply[3]);
    return ModelReport{code, deviceTypeText(code)};
}

std::optional<TimecodeReport> decodeTimecode(Bytes reply) {
    if (reply.size() < 6) return std::nullopt;
    return TimecodeReport{timecodeText(reply[2], reply[3], reply[4], reply[5]), reply[1]};
}

std::optional<StatusReport> decodeStatus(Bytes reply, Bytes request) {
    const auto run = statusRun(request, static_cast<int>(reply.size()));
    if (!run) return std::nullopt;
    StatusReport report;
    report.start = run->start;
    report.count = std::max(0, std::min(run->storeCount, static_cast<int>(reply.size()) - 2));
    std::copy_n(reply.begin() + 2, report.count, report.bytes.begin());
    return report;
}

DeckReport decodeReply(Bytes reply, Bytes request) {
    switch (classifyReply(reply)) {
    case ReplyKind::DeviceType:
        if (auto model = decodeDeviceType(reply)) return *model;
        break;
    case ReplyKind::TimeData:
        if (auto time = decodeTimecode(reply)) return *time;
        break;
    case ReplyKind::StatusData:
        if (auto status = decodeStatus(reply, request)) return *status;
        break;
    case ReplyKind::Other: break;
    }
    return std::monostate{};
}

const char* timeSourceName(uint8_t kind) {
    switch (kind) {
    case 0x04: return "LTC";
    case 0x06: return "VITC";
    case 0x14: return "LTC";
    default: return "";
    }
}

} // namespace deckhand
