// SPDX-License-Identifier: MIT
// Fuzzes decodeReply with any reply to any command of the catalogue, and checks its rules.
//
// The input's first byte picks the command (its index modulo the catalogue's
// size); the rest is the reply.
#include "protocol/catalogue.h"
#include "protocol/decode.h"
#include "protocol/timecode.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <variant>

namespace {

using namespace deckhand;

[[noreturn]] void violated(const char* rule) {
    std::fprintf(stderr, "decoding rule broken: %s\n", rule);
    std::abort();
}

void check(bool holds, const char* rule) {
    if (!holds) violated(rule);
}

bool isStatusSense(Bytes request) {
    return request.size() >= 3 && request[0] == 0x61 && request[1] == 0x20;
}

void checkStatus(const StatusReport& status, Bytes reply, Bytes request) {
    check(isStatusSense(request), "status data only for a status sense");
    check(classifyReply(reply) == ReplyKind::StatusData, "status data only from a status reply");
    const int asked = request[2] & 0x0F;
    const int start = request[2] >> 4;
    check(static_cast<int>(reply.size()) == asked + 3,
          "status data only with as many bytes as were asked for");
    check(status.start == start, "the run starts where the request asked");
    check(status.count == std::min(asked, 16 - start), "the run is as long as the request asked");
    check(status.start >= 0 && status.count >= 0 && status.start + status.count <= 16,
          "the run lies within the 16 status bytes");
    check(std::equal(status.bytes.begin(), status.bytes.begin() + status.count, reply.begin() + 2),
          "the run holds the reply's data bytes");
    check(std::all_of(status.bytes.begin() + status.count, status.bytes.end(),
                      [](uint8_t b) { return b == 0; }),
          "nothing is kept past the run");
}

void checkModel(const ModelReport& model, Bytes reply) {
    check(reply.size() >= 4, "a model only from a reply with both data bytes");
    check(classifyReply(reply) == ReplyKind::DeviceType, "a model only from a device type reply");
    check(model.code == deviceCode(reply[2], reply[3]), "the code is the data bytes'");
    check(model.text == deviceTypeText(model.code), "the text is the code's");
}

void checkTimecode(const TimecodeReport& time, Bytes reply) {
    check(reply.size() >= 6, "a time only from a reply with all four data bytes");
    check(time.kind == reply[1], "the kind is the reply's second byte");
    // Digits past 9 are flagged on a time, never on user bits alone.
    const TimeSource* source = timeSource(reply[1]);
    const bool userBitsOnly =
        source != nullptr && source->userBitsOnly && classifyReply(reply) != ReplyKind::TimeData;
    check(time.notBcd == (!userBitsOnly && !bcdTimeDigits(reply[2], reply[3], reply[4], reply[5])),
          "a time is flagged exactly when a digit is past 9");
    if (classifyReply(reply) == ReplyKind::TimeData) {
        // The time sources the window shows: exactly as they always were.
        check(time.text == timecodeText(reply[2], reply[3], reply[4], reply[5]),
              "the text is the data bytes'");
        check(time.userBits.empty(), "no user bits in a 74 time reply");
        return;
    }
    // Every other time data reply: a known kind, read whole.
    check((reply[0] == 0x74 || reply[0] == 0x78) && timeDataSourceName(reply[1])[0] != '\0',
          "a time only from a time data reply");
    check(reply[0] != 0x78 || reply.size() >= 10, "a time with user bits is read whole");
    check(!time.text.empty(), "a time data reply has a text");
}

void checkSense(const SenseReport& sense, Bytes reply) {
    check(classifyReply(reply) == ReplyKind::Other, "other sense data only from another reply");
    check((reply[0] & 0xF0) == 0x70, "sense data only from a sense return");
    check(sense.command == reply[1], "the command is the reply's second byte");
    check(sense.data.size() == static_cast<size_t>(reply[0] & 0x0F), "as many bytes as counted");
}

// What decodeReply must give when it gives nothing: no reply it should have read.
void checkNothing(Bytes reply, Bytes request) {
    switch (classifyReply(reply)) {
    case ReplyKind::DeviceType: check(reply.size() < 4, "a whole device type reply is read"); break;
    case ReplyKind::TimeData: check(reply.size() < 6, "a whole time data reply is read"); break;
    case ReplyKind::StatusData:
        check(!isStatusSense(request) || static_cast<int>(reply.size()) != (request[2] & 0x0F) + 3,
              "status data answering its status sense is read");
        break;
    case ReplyKind::Other: break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const Command& command = kCommands[data[0] % kCommands.size()];
    const Bytes request = command.message;
    const Bytes reply(data + 1, size - 1);

    const DeckReport report = decodeReply(reply, request);
    if (const auto* status = std::get_if<StatusReport>(&report))
        checkStatus(*status, reply, request);
    else if (const auto* model = std::get_if<ModelReport>(&report))
        checkModel(*model, reply);
    else if (const auto* time = std::get_if<TimecodeReport>(&report))
        checkTimecode(*time, reply);
    else if (const auto* sense = std::get_if<SenseReport>(&report))
        checkSense(*sense, reply);
    else
        checkNothing(reply, request);

    // The texts shown beside every reply.
    check(hexText(reply).size() == 2 + 4 * reply.size(), "the hex text has four places a byte");
    const std::string_view mark = replyMark(reply);
    const bool ack = reply.size() >= 3 && reply[0] == 0x10 && reply[1] == 0x01 && reply[2] == 0x11;
    const bool nak = reply.size() >= 3 && reply[0] == 0x11 && reply[1] == 0x12;
    check(mark == (ack   ? "  (Ack)"
                   : nak ? "  (Nak)"
                         : ""),
          "Ack and Nak marks only on three bytes or more that begin so");
    return 0;
}
