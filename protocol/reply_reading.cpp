// SPDX-License-Identifier: MIT
// One reading of a reply: mark, kind, fault and meaning.
#include "protocol/reply_reading.h"

#include <atomic>

namespace deckhand {

namespace {

std::atomic<uint64_t> g_readings{0};

bool isSense(Bytes reply) {
    return (reply[0] & 0xF0U) == 0x70;
}

const DeckReport kNoReport{};

} // namespace

KindCheck checkReplyKind(const CommandRow* row, Bytes reply) {
    if (row == nullptr || reply.size() < 2 || isNak(reply)) return KindCheck::Unchecked;
    const uint8_t b0 = reply[0];
    const uint8_t b1 = reply[1];
    bool fits = false;
    switch (row->reply) {
    case ReplyExpected::None: fits = false; break;
    case ReplyExpected::Ack: fits = b0 == 0x10 && b1 == 0x01; break;
    case ReplyExpected::DeviceType: fits = b0 == 0x12 && b1 == 0x11; break;
    case ReplyExpected::TimeData:
        fits = (b0 == 0x74 || b0 == 0x78) && timeSource(b1) != nullptr;
        break;
    case ReplyExpected::StatusData: fits = isSense(reply) && b1 == 0x20; break;
    case ReplyExpected::SenseData: fits = isSense(reply) && b1 == row->replyCommand; break;
    }
    return fits ? KindCheck::Fits : KindCheck::Wrong;
}

KindCheck checkReplyKind(Bytes sent, Bytes reply) {
    return checkReplyKind(commandRowFor(sent), reply);
}

const char* expectedKindWords(ReplyExpected expected) {
    switch (expected) {
    case ReplyExpected::None: return "no reply";
    case ReplyExpected::Ack: return "an ack";
    case ReplyExpected::DeviceType: return "a device type reply";
    case ReplyExpected::TimeData: return "time data";
    case ReplyExpected::StatusData: return "status data";
    case ReplyExpected::SenseData: return "sense data";
    }
    return "";
}

const DeckReport& ReplyReading::trustedReport() const {
    return trusted() ? report : kNoReport;
}

ReplyReading readReply(Bytes sent, Bytes reply, bool whole) {
    g_readings.fetch_add(1, std::memory_order_relaxed);
    ReplyReading reading;
    reading.whole = whole && !reply.empty();
    reading.mark = replyMarkOf(reply);
    reading.row = commandRowFor(sent);
    reading.kind = checkReplyKind(reading.row, reply);
    reading.shape = classifyReply(reply);
    if (!reading.whole) return reading;
    reading.checksumWanted = checksum(reply.first(reply.size() - 1));
    if (reading.checksumWanted != reply.back())
        reading.fault = ReplyFault::BadChecksum;
    else if (reading.kind == KindCheck::Wrong)
        reading.fault = ReplyFault::WrongKind;
    if (reply.size() >= 2) reading.report = decodeReply(reply, sent);
    return reading;
}

uint64_t replyReadingsMade() {
    return g_readings.load(std::memory_order_relaxed);
}

} // namespace deckhand
