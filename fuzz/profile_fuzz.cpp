// SPDX-License-Identifier: MIT
// Fuzzes the emulator's device-profile reader: YAML text in, a deck's options
// or one line of error out, every value inside its documented range.
#include "emulator/deck.h"
#include "emulator/profile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void violated(const char* rule) {
    std::fprintf(stderr, "profile rule broken: %s\n", rule);
    std::abort();
}

void check(bool holds, const char* rule) {
    if (!holds) violated(rule);
}

constexpr uint64_t kHourUs = 3'600'000'000ULL;

void checkReplyTime(const deckhand::emulator::ReplyTime& time) {
    check(time.fixedUs <= kHourUs && time.minUs <= time.maxUs && time.maxUs <= kHourUs,
          "a reply time stays within its bounds and under an hour");
    check(time.meanUs >= 0 && time.meanUs <= static_cast<double>(kHourUs) &&
              time.deviationUs >= 0 && time.deviationUs <= static_cast<double>(kHourUs),
          "a normal reply time's mean and deviation are 0 to an hour");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The reader takes no more than this from a file.
    if (size > deckhand::emulator::kMaxProfileBytes) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    deckhand::emulator::DeckOptions deck;
    deck.latencyUs = 4321; // a value no profile key can leave by accident
    deck.model = "before";
    std::string error;
    if (!deckhand::emulator::applyProfileText(text, "fuzz.yaml", deck, error)) {
        check(error.rfind("fuzz.yaml:", 0) == 0, "the error names the file");
        check(error.find('\n') == std::string::npos, "the error is one line");
        check(deck.latencyUs == 4321 && deck.model == "before",
              "a refused profile leaves the deck untouched");
        return 0;
    }
    check(error.empty(), "a read profile has no error");
    check(deck.fps == 24 || deck.fps == 25 || deck.fps == 30, "the frame rate is 24, 25 or 30");
    check(!deck.dropFrame || deck.fps == 30, "drop-frame only at 30");
    check(!deck.statusMaxBytes || (*deck.statusMaxBytes >= 1 && *deck.statusMaxBytes <= 15),
          "a status reply keeps 1 to 15 bytes");
    check(deck.cueSpeed >= 1 && deck.cueSpeed <= 100, "the cue speed is 1 to 100");
    check(!deck.truncate || *deck.truncate <= 255, "a truncation is at most 255 bytes");
    check(deck.lateShare >= 0 && deck.lateShare <= 1, "the late share is 0 to 1");
    check(deck.lateMinUs <= deck.lateMaxUs && deck.lateMaxUs <= kHourUs,
          "late replies stay within their bounds");
    for (uint64_t us : {deck.latencyUs, deck.slowBytesUs, deck.stopToPlayUs, deck.playToStopUs,
                        deck.shuttleToStillUs, deck.interByteTimeoutUs})
        check(us <= kHourUs, "a time is at most an hour");
    check(deck.interByteTimeoutUs > 0, "the inter-byte timeout is above 0");
    check(deck.startFrame >= 0 && deck.startFrame < int64_t{24} * 3600 * 30,
          "the start time code is within a day");
    checkReplyTime(deck.replyTime);
    for (const auto& time : deck.replyTimeByGroup)
        checkReplyTime(time);
    return 0;
}
