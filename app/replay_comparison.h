// SPDX-License-Identifier: MIT
// A replayed exchange held against the recorded one: the one rule the
// window's File > Replay… and deckhand-cli replay both ask.
#pragma once

#include "protocol/messages.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace deckhand {

struct ReplayOptions {
    bool exact = false;           // compare time data byte for byte too
    uint64_t toleranceUs = 5'000; // a reply this much later or earlier than recorded differs
};

// The exchange just made, as the line reported it.
struct ReplayedAnswer {
    Bytes sent;
    Bytes reply;        // the bytes read, whole or not
    bool whole = false; // the reply came complete
    bool writeFailed = false;
    uint64_t roundTripUs = 0; // from before the write to the reply's last byte
};

// The words for what differs ("reply", "no reply", "short reply", "reply
// where none was recorded", "late", "early", "write failed"); empty when the
// deck answered as recorded. Replies of a kind whose values move on their
// own (time data) are compared by kind and length unless `options.exact`.
// `recordedReply` is nothing where the device said nothing; both times run
// from the command's last byte to the reply's last (`replyUs` is the
// replayed one's).
std::vector<std::string> replayDifferences(const std::optional<std::vector<uint8_t>>& recordedReply,
                                           uint64_t recordedRoundTripUs, const ReplayedAnswer& made,
                                           const ReplayOptions& options, uint64_t& replyUs);

} // namespace deckhand
