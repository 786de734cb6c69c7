// SPDX-License-Identifier: MIT
// deckhand-cli replay: a recorded link's commands sent to a deck and its
// replies compared with the recorded ones, or the recording written out as
// an acceptance script.
#pragma once

#include "app/replay_comparison.h"
#include "emulator/replay.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace deckhand::cli {

using emulator::readRecording;
using emulator::RecordedExchange;
using emulator::Recording;

struct Exchange;

using deckhand::ReplayOptions;

// How one exchange of the replay went against the recording.
struct ReplayDifference {
    size_t index = 0; // the recorded exchange, counting from 1
    std::string command;
    std::vector<uint8_t> sent;
    std::optional<std::vector<uint8_t>> recordedReply;
    std::optional<std::vector<uint8_t>> reply;
    uint64_t recordedUs = 0;       // from the command's last byte to the reply's last
    uint64_t replyUs = 0;          // the same, as far as it can be told here
    std::vector<std::string> what; // "reply", "no reply", "late", ...
};

// The words for what differs between a recorded exchange and the one just
// made (the rule of app/replay_comparison.h); empty when the deck answered
// as recorded.
std::vector<std::string> replayDifferences(const RecordedExchange& recorded,
                                           const Exchange& exchange, const ReplayOptions& options,
                                           uint64_t& replyUs);

// One difference as a JSON Lines record.
nlohmann::json differenceJson(const ReplayDifference& difference);
// "exchange 3 (Status Sense): reply 79 20 ... where the recording has ..."
std::string differenceText(const ReplayDifference& difference);

// A deckhand-cli run script (YAML) of the recorded commands, each expecting
// what the recorded reply showed, with the recorded pauses between them.
std::string recordingScript(const Recording& recording, const std::string& name);

} // namespace deckhand::cli
