// SPDX-License-Identifier: MIT
// A replayed exchange held against the recorded one.
#include "app/replay_comparison.h"

#include "protocol/decode.h"

#include <algorithm>

namespace deckhand {
namespace {

// A byte at 38400 baud, 8O1 (11 bits on the wire).
constexpr uint64_t kByteOnWireUs = 286;

bool sameKind(Bytes a, Bytes b) {
    return a.size() == b.size() && a.size() >= 2 && a[0] == b[0] && a[1] == b[1];
}

} // namespace

std::vector<std::string> replayDifferences(const std::optional<std::vector<uint8_t>>& recordedReply,
                                           uint64_t recordedRoundTripUs, const ReplayedAnswer& made,
                                           const ReplayOptions& options, uint64_t& replyUs) {
    std::vector<std::string> what;
    // The round trip runs from before the write; the recording's from the
    // command's last byte.
    const uint64_t sending = made.sent.size() * kByteOnWireUs;
    replyUs = made.roundTripUs > sending ? made.roundTripUs - sending : 0;
    if (made.writeFailed) {
        what.emplace_back("write failed");
        return what;
    }
    if (!recordedReply) {
        if (made.whole || !made.reply.empty()) what.emplace_back("reply where none was recorded");
        return what;
    }
    if (!made.whole) {
        what.emplace_back(made.reply.empty() ? "no reply" : "short reply");
        return what;
    }
    const Bytes now = made.reply;
    const Bytes then = *recordedReply;
    const bool movesOnItsOwn = !options.exact && decodeTimeData(then).has_value();
    if (movesOnItsOwn ? !sameKind(now, then)
                      : !std::equal(now.begin(), now.end(), then.begin(), then.end()))
        what.emplace_back("reply");
    if (replyUs > recordedRoundTripUs + options.toleranceUs) what.emplace_back("late");
    if (replyUs + options.toleranceUs < recordedRoundTripUs) what.emplace_back("early");
    return what;
}

} // namespace deckhand
