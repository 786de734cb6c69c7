// SPDX-License-Identifier: MIT
// Command names, hex entry and time codes (the bit names are in protocol/bit_names).
#include "cli/lookup.h"

#include "protocol/catalogue.h"
#include "protocol/command_set.h"
#include "protocol/format.h"
#include "protocol/timecode.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace deckhand::cli {

namespace {

struct Alias {
    std::string_view name;
    int index;
};

constexpr std::array kAliases = {
    Alias{"play", kPlayIndex},
    Alias{"stop", kStopIndex},
    Alias{"rec", kRecordIndex},
    Alias{"record", kRecordIndex},
    Alias{"eject", kEjectIndex},
    Alias{"ff", kFastFwdIndex},
    Alias{"fwd", kFastFwdIndex},
    Alias{"rew", kRewindIndex},
    Alias{"rewind", kRewindIndex},
    Alias{"device-type", kDeviceTypeRequestIndex},
    Alias{"type", kDeviceTypeRequestIndex},
    Alias{"ltc", kCurrTimeSenseLTCIndex},
    Alias{"vitc", kCurrTimeSenseVITCIndex},
    Alias{"status", kStatusSenseIndex},
    Alias{"status-vvtr", kStatusSenseVVTRIndex},
};

Message failed(std::string error) {
    Message message;
    message.error = std::move(error);
    return message;
}

Message catalogueMessage(int index) {
    const Bytes bytes = kCommands[static_cast<size_t>(index)].message;
    return Message{{bytes.begin(), bytes.end()}, ""};
}

} // namespace

Message parseHexMessage(std::string_view text) {
    HexEntry entry = parseHexEntry(text);
    if (entry.ok()) return Message{std::move(entry.bytes), ""};
    // The command line has always named a wrong checksum this way.
    if (entry.problem == HexProblem::BadChecksum)
        return failed(format("bad hex: the checksum byte %02x is wrong; the right one is %02x",
                             static_cast<unsigned>(entry.typed),
                             static_cast<unsigned>(entry.right)));
    return failed("bad hex: " + hexEntryError(entry));
}

Message resolveCommand(std::string_view text, int fps) {
    const std::string low = lowered(text);
    for (const Alias& alias : kAliases)
        if (low == alias.name) return catalogueMessage(alias.index);
    for (int i = 0; i < kCommandCount; ++i)
        if (low == lowered(kCommands[static_cast<size_t>(i)].name)) return catalogueMessage(i);
    if (auto named = encodeNamed(text, fps)) {
        if (!named->ok()) return failed(named->error);
        return Message{std::move(named->bytes), ""};
    }
    const bool hexLike = !low.empty() && std::all_of(low.begin(), low.end(), [](char c) {
        return hexDigitValue(c) >= 0 || c == ' ' || c == ',';
    });
    if (hexLike) return parseHexMessage(text);
    return failed("unknown command '" + std::string(text) +
                  "' (a catalogue name, an alias, a command with its parameters or hex bytes; "
                  "see --help)");
}

std::string aliasHelp() {
    std::string text;
    for (const Alias& alias : kAliases) {
        text += format("  %-12s %s\n", std::string(alias.name).c_str(),
                       std::string(kCommands[static_cast<size_t>(alias.index)].name).c_str());
    }
    return text;
}

std::optional<int64_t> timecodeFrames(std::string_view text, int fps) {
    const auto tc = parseTimecode(text);
    if (!tc || tc->hours > 23 || tc->minutes > 59 || tc->seconds > 59 || tc->frames >= fps)
        return std::nullopt;
    return ((static_cast<int64_t>(tc->hours) * 60 + tc->minutes) * 60 + tc->seconds) * fps +
           tc->frames;
}

} // namespace deckhand::cli
