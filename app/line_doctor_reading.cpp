// SPDX-License-Identifier: MIT
// How the doctor reads one reply: what came back, told by its bytes.
#include "app/exchange_observer.h"
#include "app/line_doctor.h"
#include "protocol/decode.h"
#include "protocol/messages.h"

#include <algorithm>
#include <variant>

namespace deckhand {
namespace {

// Command groups by the high nibble of the first byte: system control, transport
// control, preset/select, sense requests and the extended presets. Replies
// start 1x (ack, nak, device type) or 7x (sense data), never these.
bool isCommandByte(uint8_t first) {
    switch (first >> 4U) {
    case 0x0:
    case 0x2:
    case 0x4:
    case 0x6:
    case 0xA: return true;
    default: return false;
    }
}

} // namespace

Heard hear(Bytes sent, Bytes got, const Reply& reply, uint64_t roundTripUs) {
    Heard heard;
    heard.bytes.assign(got.begin(), got.end());
    heard.roundTripUs = roundTripUs;
    if (reply.outcome == ReplyOutcome::Silent || got.empty()) {
        heard.kind = Heard::Kind::Silent;
        return heard;
    }
    if (std::equal(got.begin(), got.end(), sent.begin(), sent.end())) {
        heard.kind = Heard::Kind::Echo;
        return heard;
    }
    if (reply.outcome == ReplyOutcome::Short) {
        heard.kind = Heard::Kind::Short;
        return heard;
    }
    const bool checksumGood = checksum(got.first(got.size() - 1)) == got.back();
    if (checksumGood && isCommandByte(got[0])) {
        heard.kind = Heard::Kind::Command;
        return heard;
    }
    if (checksumGood && replyMarkOf(got) == ReplyMark::Nak) {
        heard.kind = Heard::Kind::Nak;
        heard.nakBits = got.size() > 2 ? got[2] : 0;
        return heard;
    }
    if (const std::optional<Outcome> fault = replyFault(sent, got)) {
        heard.kind =
            *fault == Outcome::BadChecksum ? Heard::Kind::BadChecksum : Heard::Kind::Unexpected;
        return heard;
    }
    const DeckReport report = decodeReply(got, sent);
    heard.kind = Heard::Kind::Reply;
    if (const auto* model = std::get_if<ModelReport>(&report)) {
        heard.kind = Heard::Kind::DeviceType;
        heard.deviceCode = model->code;
        heard.model = model->text;
    } else if (const auto* status = std::get_if<StatusReport>(&report)) {
        heard.kind = Heard::Kind::Status;
        if (status->start == 0 && status->count > 0) heard.status0 = status->bytes[0];
    }
    return heard;
}

} // namespace deckhand
