// SPDX-License-Identifier: MIT
// One exchange's facts for the exchange log's tests, with the bytes they
// point at kept alive.
#pragma once

#include "app/exchange_observer.h"

#include <cstdint>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

namespace deckhand::test {

// A message with its checksum added.
inline std::vector<uint8_t> sealed(std::vector<uint8_t> bytes) {
    bytes.push_back(static_cast<uint8_t>(std::accumulate(bytes.begin(), bytes.end(), 0U)));
    return bytes;
}

struct LogExchange {
    const char* origin = "poll";
    std::vector<uint8_t> sent;
    std::vector<uint8_t> reply;
    ReplyOutcome outcome = ReplyOutcome::Complete;
    int expected = 0;
    bool writeFailed = false;
    bool lineLost = false;
    uint64_t roundTripUs = 2000;
    std::string path = "/dev/ttyUSB0";

    ExchangeFacts facts(int64_t when) const {
        ExchangeFacts f;
        f.wallClockMs = when;
        f.origin = origin;
        f.path = path;
        f.sent = Bytes(sent.data(), sent.size());
        f.reply = Bytes(reply.data(), reply.size());
        f.outcome = outcome;
        f.expected = expected != 0 ? expected : static_cast<int>(reply.size());
        f.writeFailed = writeFailed;
        f.lineLost = lineLost;
        f.roundTripUs = roundTripUs;
        return f;
    }
};

// A command and its whole reply, both sealed.
inline LogExchange replied(std::vector<uint8_t> sent, std::vector<uint8_t> answer,
                           uint64_t us = 2000) {
    LogExchange e;
    e.sent = sealed(std::move(sent));
    e.reply = sealed(std::move(answer));
    e.roundTripUs = us;
    return e;
}

} // namespace deckhand::test
