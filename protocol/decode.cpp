// SPDX-License-Identifier: MIT
// Replies decoded into plain results.
#include "protocol/decode.h"

#include "protocol/format.h"
#include "protocol/timecode.h"

#include <algorithm>

namespace deckhand {

std::optional<ModelReport> decodeDeviceType(Bytes reply) {
    if (reply.size() < 4) return std::nullopt;
    const uint16_t code = deviceCode(reply[2], reply[3]);
    return ModelReport{code, deviceTypeText(code)};
}

std::optional<TimecodeReport> decodeTimecode(Bytes reply) {
    if (reply.size() < 6) return std::nullopt;
    TimecodeReport report;
    report.text = timecodeText(reply[2], reply[3], reply[4], reply[5]);
    report.kind = reply[1];
    report.notBcd = !bcdTimeDigits(reply[2], reply[3], reply[4], reply[5]);
    return report;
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
    case ReplyKind::Other:
        if (auto time = decodeTimeData(reply)) return *time;
        if (auto sense = decodeSense(reply)) return *sense;
        break;
    }
    return std::monostate{};
}

namespace {

// Time data kinds as the published sense returns give them.
constexpr TimeSource kTimeSources[] = {
    {0x00, "timer-1", "timer 1", false},
    {0x01, "timer-2", "timer 2", false},
    {0x04, "LTC", "LTC", false},
    {0x05, "user bits", "LTC user bits", true},
    {0x06, "VITC", "VITC", false},
    {0x07, "user bits", "VITC user bits", true},
    {0x08, "generator", "generator", false},
    {0x09, "user bits", "generator user bits", true},
    {0x10, "in data", "", false},
    {0x11, "out data", "", false},
    {0x12, "audio in data", "", false},
    {0x13, "audio out data", "", false},
    {0x14, "LTC", "LTC", false},
    {0x15, "user bits", "LTC user bits", true},
    {0x16, "VITC", "VITC", false},
    {0x17, "user bits", "VITC user bits", true},
};

} // namespace

const TimeSource* timeSource(uint8_t kind) {
    for (const TimeSource& known : kTimeSources)
        if (known.kind == kind) return &known;
    return nullptr;
}

std::optional<TimecodeReport> decodeTimeData(Bytes reply) {
    if (reply.size() < 6 || (reply[0] != 0x74 && reply[0] != 0x78)) return std::nullopt;
    const TimeSource* kind = timeSource(reply[1]);
    if (kind == nullptr) return std::nullopt;
    TimecodeReport report;
    report.kind = reply[1];
    if (reply[0] == 0x78) {
        // A time followed by its user bits; never user bits alone.
        if (reply.size() < 10 || kind->userBitsOnly) return std::nullopt;
        report.text = timecodeText(reply[2], reply[3], reply[4], reply[5]);
        report.notBcd = !bcdTimeDigits(reply[2], reply[3], reply[4], reply[5]);
        report.userBits = userBitsText(reply[6], reply[7], reply[8], reply[9]);
        return report;
    }
    if (kind->userBitsOnly) {
        report.userBits = userBitsText(reply[2], reply[3], reply[4], reply[5]);
        report.text = report.userBits;
    } else {
        report.text = timecodeText(reply[2], reply[3], reply[4], reply[5]);
        report.notBcd = !bcdTimeDigits(reply[2], reply[3], reply[4], reply[5]);
    }
    return report;
}

std::optional<SenseReport> decodeSense(Bytes reply) {
    if (reply.size() < 2 || (reply[0] & 0xF0) != 0x70) return std::nullopt;
    // Status and time data have their own decoders.
    if (reply[1] == 0x20 || ((reply[0] == 0x74 || reply[0] == 0x78) && timeSource(reply[1])))
        return std::nullopt;
    const size_t count = reply[0] & 0x0F;
    if (reply.size() < count + 2) return std::nullopt;
    SenseReport report;
    report.command = reply[1];
    report.data.assign(reply.begin() + 2, reply.begin() + 2 + static_cast<std::ptrdiff_t>(count));
    return report;
}

const char* timeDataSourceName(uint8_t kind) {
    const TimeSource* known = timeSource(kind);
    return known != nullptr ? known->panelName : "";
}

const char* timeSourceLogName(uint8_t kind) {
    const TimeSource* known = timeSource(kind);
    return known != nullptr ? known->logName : "";
}

std::string userBitsText(uint8_t data0, uint8_t data1, uint8_t data2, uint8_t data3) {
    return format("%02X%02X%02X%02X", static_cast<unsigned>(data3), static_cast<unsigned>(data2),
                  static_cast<unsigned>(data1), static_cast<unsigned>(data0));
}

const char* timeSourceName(uint8_t kind) {
    const bool polled = kind == 0x04 || kind == 0x06 || kind == 0x14;
    return polled ? timeDataSourceName(kind) : "";
}

} // namespace deckhand
