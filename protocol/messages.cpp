// SPDX-License-Identifier: MIT
// The byte rules: checksum, hex and mark texts, model and time code texts, status runs.
#include "protocol/messages.h"

#include "protocol/format.h"

#include <algorithm>

namespace deckhand {

namespace {

struct Model {
    uint16_t code;
    const char* name;
};

constexpr Model kModels[] = {
    {0x2000, "BVW-10"},  {0x2001, "BVW-40"},   {0x2002, "BVW-11"},   {0x2003, "BVW-15"},
    {0x2010, "BVW-35"},  {0x2020, "BVW-60"},   {0x2021, "BVW-65"},   {0x2022, "BVW-95"},
    {0x2023, "BVW-96"},  {0x2024, "BVW-70"},   {0x2025, "BVW-75"},   {0x2030, "BVW-50"},
    {0x2046, "BVW-D75"}, {0x20A0, "SRW-5000"}, {0x20A1, "SRW-5500"}, {0x20A2, "SRW-5800"},
    {0x20E0, "HDW-500"}, {0x20E4, "J-H3"},     {0xB070, "J-1"},
};

} // namespace

uint8_t checksum(Bytes bytes) {
    unsigned sum = 0;
    for (uint8_t b : bytes)
        sum += b;
    return static_cast<uint8_t>(sum & 0xFF);
}

std::string hexText(Bytes bytes) {
    std::string text = "0x";
    text.reserve(2 + bytes.size() * 4);
    for (uint8_t b : bytes) {
        appendHexByte(text, b);
        text += "  ";
    }
    return text;
}

ReplyMark replyMarkOf(Bytes reply) {
    if (reply.size() < 3) return ReplyMark::None;
    if (reply[0] == 0x10 && reply[1] == 0x01 && reply[2] == 0x11) return ReplyMark::Ack;
    // A deck's not-acknowledge carries its error bits in the third byte.
    if (reply[0] == 0x11 && reply[1] == 0x12) return ReplyMark::Nak;
    return ReplyMark::None;
}

const char* replyMarkName(ReplyMark mark) {
    switch (mark) {
    case ReplyMark::None: return "";
    case ReplyMark::Ack: return "Ack";
    case ReplyMark::Nak: return "Nak";
    }
    return "";
}

const char* replyMarkText(ReplyMark mark) {
    switch (mark) {
    case ReplyMark::None: return "";
    case ReplyMark::Ack: return "  (Ack)";
    case ReplyMark::Nak: return "  (Nak)";
    }
    return "";
}

const char* replyMark(Bytes reply) {
    return replyMarkText(replyMarkOf(reply));
}

std::optional<std::string> modelName(uint16_t code) {
    const auto* found = std::find_if(std::begin(kModels), std::end(kModels),
                                     [code](const Model& m) { return m.code == code; });
    if (found == std::end(kModels)) return std::nullopt;
    return std::string(found->name);
}

std::string deviceTypeText(uint16_t code) {
    if (auto name = modelName(code)) return *name;
    return format("Vtr Code %x", static_cast<unsigned>(code));
}

std::string timecodeText(uint8_t frames, uint8_t seconds, uint8_t minutes, uint8_t hours) {
    // Tens then units of each field, as "%1d%1d": a units nibble past 9 reads
    // as two digits, as the deck sent it.
    const unsigned fields[4][2] = {{(hours >> 4) & 3U, hours & 0x0FU},
                                   {(minutes >> 4) & 7U, minutes & 0x0FU},
                                   {(seconds >> 4) & 7U, seconds & 0x0FU},
                                   {(frames >> 4) & 3U, frames & 0x0FU}};
    std::string text;
    text.reserve(11);
    for (const auto& field : fields) {
        if (!text.empty()) text += ':';
        appendDecimal(text, field[0]);
        appendDecimal(text, field[1]);
    }
    return text;
}

std::optional<StatusRun> statusRun(Bytes request, int replyLength) {
    if (request.size() < 3 || request[0] != 0x61 || request[1] != 0x20) return std::nullopt;
    const int start = request[2] >> 4;
    const int count = request[2] & 0x0F;
    if (replyLength != count + 3) return std::nullopt;
    return StatusRun{start, std::min(count, 16 - start)};
}

ReplyKind classifyReply(Bytes reply) {
    if (reply.size() < 2) return ReplyKind::Other;
    const uint8_t b0 = reply[0];
    const uint8_t b1 = reply[1];
    if (b0 == 0x74 && (b1 == 0x04 || b1 == 0x06 || b1 == 0x14)) return ReplyKind::TimeData;
    if (b0 == 0x12) return b1 == 0x11 ? ReplyKind::DeviceType : ReplyKind::Other;
    if ((b0 & 0xF0) == 0x70 && b1 == 0x20) return ReplyKind::StatusData;
    return ReplyKind::Other;
}

} // namespace deckhand
