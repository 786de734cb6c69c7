// SPDX-License-Identifier: MIT
// Fuzzes what a network line takes in: Telnet and RFC 2217 bytes in pieces, data and answers out.
//
// The first byte picks the kind (odd: RFC 2217, even: raw TCP); then each
// piece is a length byte and up to 63 bytes (its low six bits), fed as one
// receive, or 2048 times over when the top bit is set, so that floods past
// the bounds come from short inputs. Bit 6 hands out the pending data and
// the queued answers after the piece, as a reader and a server that keep up
// would; without it they pile up.
#include "serial/network_syscalls.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void violated(const char* rule) {
    std::fprintf(stderr, "network rule broken: %s\n", rule);
    std::abort();
}

void check(bool holds, const char* rule) {
    if (!holds) violated(rule);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    deckhand::NetworkReceiver in;
    in.telnet = (data[0] & 1U) != 0;
    size_t at = 1;
    size_t dataIn = 0; // bytes that may come out as data: at most every byte fed
    size_t handedOut = 0;
    while (at < size) {
        const uint8_t head = data[at++];
        const size_t length = std::min<size_t>(head & 0x3FU, size - at);
        const deckhand::Bytes piece(data + at, length);
        at += length;
        const int times = (head & 0x80U) != 0 ? 2048 : 1;
        for (int i = 0; i < times; ++i) {
            const size_t before = in.pending.size() + in.dropped;
            in.receive(piece);
            dataIn += piece.size();
            check(in.pending.size() + in.dropped >= before, "data is only added or dropped");
            check(in.pending.size() + in.dropped - before <= piece.size(),
                  "no more data comes out than went in");
            check(in.pending.size() <= deckhand::kMaxNetworkPending, "pending data is bounded");
            check(in.outgoing.size() <= deckhand::kMaxNetworkOutgoing, "answers are bounded");
            check(in.answers.size() <= 256, "one answer a code");
            for (const auto& answer : in.answers)
                check(answer.second.size() < deckhand::telnet::kMaxSubnegotiation,
                      "an answer is no longer than a subnegotiation");
            check(in.optionsAnswered.size() <= 512, "each option answered once a verb");
            if (!in.telnet)
                check(in.outgoing.empty() && in.answers.empty(), "a raw line answers nothing");
        }
        if ((head & 0x40U) != 0) {
            handedOut += in.pending.size();
            in.pending.clear();
            in.outgoing.clear(); // as if the server took them
        }
    }
    check(handedOut + in.pending.size() + in.dropped <= dataIn, "data counted once");
    return 0;
}
