// SPDX-License-Identifier: MIT
// Command names, hex entry, NAK bits, status bits and time codes.
#include "cli/lookup.h"

#include "protocol/catalogue.h"
#include "protocol/command_set.h"
#include "protocol/format.h"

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

// NAK error bits, as the published 9-pin descriptions give them.
constexpr std::array<std::string_view, 8> kNakBits = {
    "undefined command", "",        "checksum error", "",
    "parity error",      "overrun", "framing error",  "time-out",
};

struct StatusBit {
    int byte;
    int bit;
    std::string_view name;
};

// Status bits as the published descriptions name them; only those known
// with confidence.
constexpr std::array kStatusBits = {
    StatusBit{0, 0, "LOCAL"},      StatusBit{0, 5, "CASSETTE OUT"}, StatusBit{1, 0, "PLAY"},
    StatusBit{1, 1, "RECORD"},     StatusBit{1, 2, "FAST FWD"},     StatusBit{1, 3, "REWIND"},
    StatusBit{1, 4, "EJECT"},      StatusBit{1, 5, "STOP"},         StatusBit{1, 7, "STANDBY"},
    StatusBit{2, 0, "CUE UP"},     StatusBit{2, 1, "STILL"},        StatusBit{2, 2, "DIRECTION"},
    StatusBit{2, 3, "VAR"},        StatusBit{2, 4, "JOG"},          StatusBit{2, 5, "SHUTTLE"},
    StatusBit{2, 7, "SERVO LOCK"},
};

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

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

std::string lowered(std::string_view text) {
    std::string low(text);
    std::transform(low.begin(), low.end(), low.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return low;
}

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
        return hexDigit(c) >= 0 || c == ' ' || c == ',';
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

std::vector<std::string> nakBitNames(uint8_t bits) {
    std::vector<std::string> names;
    for (int bit = 0; bit < 8; ++bit) {
        if ((bits & (1U << bit)) == 0) continue;
        const std::string_view name = kNakBits[static_cast<size_t>(bit)];
        names.push_back(name.empty() ? format("bit %d", bit) : std::string(name));
    }
    return names;
}

std::optional<int> nakBitFromName(std::string_view name) {
    const std::string low = lowered(name);
    for (int bit = 0; bit < 8; ++bit) {
        const std::string_view known = kNakBits[static_cast<size_t>(bit)];
        if (!known.empty() && low == known) return bit;
        if (low == format("bit %d", bit)) return bit;
    }
    if (low == "timeout") return 7;
    return std::nullopt;
}

std::string statusBitName(int byte, int bit) {
    for (const StatusBit& known : kStatusBits)
        if (known.byte == byte && known.bit == bit) return std::string(known.name);
    return format("byte %d bit %d", byte, bit);
}

std::optional<std::pair<int, int>> statusBitFromName(std::string_view name) {
    const std::string low = lowered(name);
    for (const StatusBit& known : kStatusBits)
        if (low == lowered(known.name)) return std::pair{known.byte, known.bit};
    return std::nullopt;
}

std::optional<int64_t> timecodeFrames(std::string_view text, int fps) {
    // hh:mm:ss:ff, with ';' or '.' allowed before the frames.
    if (text.size() != 11) return std::nullopt;
    int fields[4] = {};
    for (int i = 0; i < 4; ++i) {
        const char tens = text[static_cast<size_t>(i) * 3];
        const char units = text[static_cast<size_t>(i) * 3 + 1];
        if (std::isdigit(static_cast<unsigned char>(tens)) == 0 ||
            std::isdigit(static_cast<unsigned char>(units)) == 0)
            return std::nullopt;
        fields[i] = (tens - '0') * 10 + (units - '0');
        if (i < 3) {
            const char sep = text[static_cast<size_t>(i) * 3 + 2];
            if (sep != ':' && !(i == 2 && (sep == ';' || sep == '.'))) return std::nullopt;
        }
    }
    if (fields[0] > 23 || fields[1] > 59 || fields[2] > 59 || fields[3] >= fps) return std::nullopt;
    return ((static_cast<int64_t>(fields[0]) * 60 + fields[1]) * 60 + fields[2]) * fps + fields[3];
}

} // namespace deckhand::cli
