// SPDX-License-Identifier: MIT
// The command set's rows, parameter encoding and free hex entry.
#include "protocol/command_set.h"

#include "protocol/format.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace deckhand {

namespace {

using D = CommandData;
using R = ReplyExpected;

// Rows as the published command tables give them. Where a command may take
// one or two speed bytes both forms are rows; where a command takes a data
// byte with named values (a time source), the common values are rows of
// their own besides the open one.
constexpr std::array kRows = {
    // System control
    CommandRow{"Local Disable", "local-disable", "", 0x00, 0x0C},
    CommandRow{"Device Type Request", "device-type-request", "", 0x00, 0x11, D::None, 0,
               R::DeviceType},
    CommandRow{"Local Enable", "local-enable", "", 0x00, 0x1D},
    // The deck's replies; offered for completeness, nothing answers them.
    CommandRow{"Ack", "ack", "", 0x10, 0x01, D::None, 0, R::None},
    CommandRow{"Nak", "nak", "", 0x11, 0x12, D::Raw, 0, R::None},
    // Transport control
    CommandRow{"Stop", "stop", "", 0x20, 0x00},
    CommandRow{"Play", "play", "", 0x20, 0x01},
    CommandRow{"Record", "record", "", 0x20, 0x02},
    CommandRow{"Standby Off", "standby-off", "", 0x20, 0x04},
    CommandRow{"Standby On", "standby-on", "", 0x20, 0x05},
    CommandRow{"DMC Start", "dmc-start", "", 0x20, 0x0D},
    CommandRow{"Eject", "eject", "", 0x20, 0x0F},
    CommandRow{"Fast Forward", "fast-forward", "", 0x20, 0x10},
    CommandRow{"Jog Forward", "jog-forward", "", 0x21, 0x11, D::Speed},
    CommandRow{"Jog Forward (fine)", "jog-forward-fine", "", 0x22, 0x11, D::Speed2},
    CommandRow{"Var Forward", "var-forward", "", 0x21, 0x12, D::Speed},
    CommandRow{"Var Forward (fine)", "var-forward-fine", "", 0x22, 0x12, D::Speed2},
    CommandRow{"Shuttle Forward", "shuttle-forward", "", 0x21, 0x13, D::Speed},
    CommandRow{"Shuttle Forward (fine)", "shuttle-forward-fine", "", 0x22, 0x13, D::Speed2},
    CommandRow{"Rewind", "rewind", "", 0x20, 0x20},
    CommandRow{"Jog Reverse", "jog-reverse", "", 0x21, 0x21, D::Speed},
    CommandRow{"Jog Reverse (fine)", "jog-reverse-fine", "", 0x22, 0x21, D::Speed2},
    CommandRow{"Var Reverse", "var-reverse", "", 0x21, 0x22, D::Speed},
    CommandRow{"Var Reverse (fine)", "var-reverse-fine", "", 0x22, 0x22, D::Speed2},
    CommandRow{"Shuttle Reverse", "shuttle-reverse", "", 0x21, 0x23, D::Speed},
    CommandRow{"Shuttle Reverse (fine)", "shuttle-reverse-fine", "", 0x22, 0x23, D::Speed2},
    CommandRow{"Preroll", "preroll", "", 0x20, 0x30},
    CommandRow{"Cue Up With Data", "cue-up-with-data", "cue", 0x24, 0x31, D::Timecode},
    CommandRow{"Sync Play", "sync-play", "", 0x20, 0x34},
    CommandRow{"Prog Speed Play +", "prog-speed-play-plus", "", 0x21, 0x38, D::Speed},
    CommandRow{"Prog Speed Play -", "prog-speed-play-minus", "", 0x21, 0x39, D::Speed},
    CommandRow{"DMC Preroll", "dmc-preroll", "", 0x20, 0x3C},
    CommandRow{"Preview", "preview", "", 0x20, 0x40},
    CommandRow{"Review", "review", "", 0x20, 0x41},
    CommandRow{"Auto Edit", "auto-edit", "", 0x20, 0x42},
    CommandRow{"Outpoint Preview", "outpoint-preview", "", 0x20, 0x43},
    CommandRow{"DMC Run", "dmc-run", "", 0x20, 0x4B},
    CommandRow{"DMC Preview", "dmc-preview", "", 0x20, 0x4C},
    CommandRow{"Tension Release", "tension-release", "", 0x20, 0x52},
    CommandRow{"Anti-Clog Timer Disable", "anti-clog-timer-disable", "", 0x20, 0x54},
    CommandRow{"Anti-Clog Timer Enable", "anti-clog-timer-enable", "", 0x20, 0x55},
    CommandRow{"DMC Set Forward", "dmc-set-forward", "", 0x22, 0x5C, D::Speed2},
    CommandRow{"DMC Set Reverse", "dmc-set-reverse", "", 0x22, 0x5D, D::Speed2},
    CommandRow{"Full EE Off", "full-ee-off", "", 0x20, 0x60},
    CommandRow{"Full EE On", "full-ee-on", "", 0x20, 0x61},
    CommandRow{"Select EE On", "select-ee-on", "", 0x20, 0x63},
    CommandRow{"Edit Off", "edit-off", "", 0x20, 0x64},
    CommandRow{"Edit On", "edit-on", "", 0x20, 0x65},
    CommandRow{"Freeze Off", "freeze-off", "", 0x20, 0x6A},
    CommandRow{"Freeze On", "freeze-on", "", 0x20, 0x6B},
    // Preset and select
    CommandRow{"Timer-1 Preset", "timer-1-preset", "", 0x44, 0x00, D::Timecode},
    CommandRow{"Time Code Preset", "time-code-preset", "", 0x44, 0x04, D::Timecode},
    CommandRow{"User Bits Preset", "user-bits-preset", "", 0x44, 0x05, D::Raw},
    CommandRow{"Timer-1 Reset", "timer-1-reset", "", 0x40, 0x08},
    CommandRow{"In Entry", "in-entry", "", 0x40, 0x10},
    CommandRow{"Out Entry", "out-entry", "", 0x40, 0x11},
    CommandRow{"Audio In Entry", "audio-in-entry", "", 0x40, 0x12},
    CommandRow{"Audio Out Entry", "audio-out-entry", "", 0x40, 0x13},
    CommandRow{"In Data Preset", "in-data-preset", "", 0x44, 0x14, D::Timecode},
    CommandRow{"Out Data Preset", "out-data-preset", "", 0x44, 0x15, D::Timecode},
    CommandRow{"Audio In Data Preset", "audio-in-data-preset", "", 0x44, 0x16, D::Timecode},
    CommandRow{"Audio Out Data Preset", "audio-out-data-preset", "", 0x44, 0x17, D::Timecode},
    CommandRow{"In + Shift", "in-plus-shift", "", 0x40, 0x18},
    CommandRow{"In - Shift", "in-minus-shift", "", 0x40, 0x19},
    CommandRow{"Out + Shift", "out-plus-shift", "", 0x40, 0x1A},
    CommandRow{"Out - Shift", "out-minus-shift", "", 0x40, 0x1B},
    CommandRow{"Audio In + Shift", "audio-in-plus-shift", "", 0x40, 0x1C},
    CommandRow{"Audio In - Shift", "audio-in-minus-shift", "", 0x40, 0x1D},
    CommandRow{"Audio Out + Shift", "audio-out-plus-shift", "", 0x40, 0x1E},
    CommandRow{"Audio Out - Shift", "audio-out-minus-shift", "", 0x40, 0x1F},
    CommandRow{"In Flag Reset", "in-flag-reset", "", 0x40, 0x20},
    CommandRow{"Out Flag Reset", "out-flag-reset", "", 0x40, 0x21},
    CommandRow{"Audio In Flag Reset", "audio-in-flag-reset", "", 0x40, 0x22},
    CommandRow{"Audio Out Flag Reset", "audio-out-flag-reset", "", 0x40, 0x23},
    CommandRow{"In Recall", "in-recall", "", 0x40, 0x24},
    CommandRow{"Out Recall", "out-recall", "", 0x40, 0x25},
    CommandRow{"Audio In Recall", "audio-in-recall", "", 0x40, 0x26},
    CommandRow{"Audio Out Recall", "audio-out-recall", "", 0x40, 0x27},
    CommandRow{"Lost Lock Reset", "lost-lock-reset", "", 0x40, 0x2D},
    CommandRow{"Edit Preset", "edit-preset", "", 0x42, 0x30, D::Raw},
    CommandRow{"Preroll Time Preset", "preroll-time-preset", "", 0x44, 0x31, D::Timecode},
    CommandRow{"Tape/Auto Select", "tape-auto-select", "", 0x41, 0x32, D::Raw},
    CommandRow{"Servo Ref Select", "servo-ref-select", "", 0x41, 0x33, D::Raw},
    CommandRow{"Head Select", "head-select", "", 0x41, 0x34, D::Raw},
    CommandRow{"Color Frame Select", "color-frame-select", "", 0x41, 0x35, D::Raw},
    CommandRow{"Timer Mode Select", "timer-mode-select", "", 0x41, 0x36, D::Raw},
    CommandRow{"Input Check", "input-check", "", 0x41, 0x37, D::Raw},
    CommandRow{"Edit Field Select", "edit-field-select", "", 0x41, 0x3A, D::Raw},
    CommandRow{"Freeze Mode Select", "freeze-mode-select", "", 0x41, 0x3B, D::Raw},
    CommandRow{"Record Inhibit", "record-inhibit", "", 0x41, 0x3E, D::Raw},
    CommandRow{"Auto Mode Off", "auto-mode-off", "", 0x40, 0x40},
    CommandRow{"Auto Mode On", "auto-mode-on", "", 0x40, 0x41},
    CommandRow{"Spot Erase Off", "spot-erase-off", "", 0x40, 0x42},
    CommandRow{"Spot Erase On", "spot-erase-on", "", 0x40, 0x43},
    CommandRow{"Audio Split Off", "audio-split-off", "", 0x40, 0x44},
    CommandRow{"Audio Split On", "audio-split-on", "", 0x40, 0x45},
    // Sense requests
    CommandRow{"TC Generator Sense", "tc-generator-sense", "", 0x61, 0x0A, D::Raw, 0, R::TimeData},
    CommandRow{"Current Time Sense", "current-time-sense", "", 0x61, 0x0C, D::Raw, 0, R::TimeData},
    CommandRow{"Current Time Sense (LTC)", "current-time-sense-ltc", "ltc-time-sense", 0x61, 0x0C,
               D::Fixed, 0x01, R::TimeData},
    CommandRow{"Current Time Sense (VITC)", "current-time-sense-vitc", "vitc-time-sense", 0x61,
               0x0C, D::Fixed, 0x02, R::TimeData},
    CommandRow{"Current Time Sense (LTC or VITC)", "current-time-sense-auto", "", 0x61, 0x0C,
               D::Fixed, 0x03, R::TimeData},
    CommandRow{"Timer-1 Sense", "timer-1-sense", "", 0x61, 0x0C, D::Fixed, 0x04, R::TimeData},
    CommandRow{"Timer-2 Sense", "timer-2-sense", "", 0x61, 0x0C, D::Fixed, 0x08, R::TimeData},
    CommandRow{"User Bits Sense (LTC)", "user-bits-sense", "ltc-user-bits-sense", 0x61, 0x0C,
               D::Fixed, 0x10, R::TimeData},
    CommandRow{"User Bits Sense (VITC)", "vitc-user-bits-sense", "", 0x61, 0x0C, D::Fixed, 0x20,
               R::TimeData},
    CommandRow{"LTC Time And User Bits Sense", "ltc-time-and-user-bits-sense", "", 0x61, 0x0C,
               D::Fixed, 0x11, R::TimeData},
    CommandRow{"VITC Time And User Bits Sense", "vitc-time-and-user-bits-sense", "", 0x61, 0x0C,
               D::Fixed, 0x22, R::TimeData},
    CommandRow{"In Data Sense", "in-data-sense", "", 0x60, 0x10, D::None, 0, R::TimeData},
    CommandRow{"Out Data Sense", "out-data-sense", "", 0x60, 0x11, D::None, 0, R::TimeData},
    CommandRow{"Audio In Data Sense", "audio-in-data-sense", "", 0x60, 0x12, D::None, 0,
               R::TimeData},
    CommandRow{"Audio Out Data Sense", "audio-out-data-sense", "", 0x60, 0x13, D::None, 0,
               R::TimeData},
    CommandRow{"Status Sense", "status-sense", "", 0x61, 0x20, D::Count, 0, R::StatusData},
    CommandRow{"Status Sense (bytes 0-8)", "status-sense-0-8", "", 0x61, 0x20, D::Fixed, 0x09,
               R::StatusData},
    CommandRow{"Status Sense (bytes 2-11)", "status-sense-2-11", "", 0x61, 0x20, D::Fixed, 0x2A,
               R::StatusData},
    CommandRow{"Extended VTR Status", "extended-status-sense", "", 0x61, 0x21, D::Raw, 0,
               R::SenseData, 0x21},
    CommandRow{"Signal Control Sense", "signal-control-sense", "", 0x62, 0x23, D::Raw, 0,
               R::SenseData, 0x23},
    CommandRow{"Local Key Map Sense", "local-key-map-sense", "", 0x61, 0x28, D::Raw, 0,
               R::SenseData, 0x28},
    CommandRow{"Head Meter Sense", "head-meter-sense", "", 0x61, 0x2A, D::Raw, 0, R::SenseData,
               0x2A},
    CommandRow{"Remaining Time Sense", "remaining-time-sense", "", 0x60, 0x2B, D::None, 0,
               R::SenseData, 0x2B},
    CommandRow{"Command Speed Sense", "command-speed-sense", "", 0x60, 0x2E, D::None, 0,
               R::SenseData, 0x2E},
    CommandRow{"Edit Preset Sense", "edit-preset-sense", "", 0x61, 0x30, D::Raw, 0, R::SenseData,
               0x30},
    CommandRow{"Preroll Time Sense", "preroll-time-sense", "", 0x60, 0x31, D::None, 0, R::SenseData,
               0x31},
    CommandRow{"Timer Mode Sense", "timer-mode-sense", "", 0x60, 0x36, D::None, 0, R::SenseData,
               0x36},
    CommandRow{"Record Inhibit Sense", "record-inhibit-sense", "", 0x60, 0x3E, D::None, 0,
               R::SenseData, 0x3E},
};

// Names whose signed speed picks the forward or the reverse row.
struct SignedName {
    std::string_view name;
    std::string_view forward;
    std::string_view reverse;
};

constexpr std::array kSignedNames = {
    SignedName{"shuttle", "shuttle-forward", "shuttle-reverse"},
    SignedName{"jog", "jog-forward", "jog-reverse"},
    SignedName{"var", "var-forward", "var-reverse"},
};

std::string lowerCase(std::string_view text) {
    std::string low(text);
    std::transform(low.begin(), low.end(), low.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return low;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0)
            ++i;
        const size_t start = i;
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) == 0)
            ++i;
        if (i > start) out.emplace_back(text.substr(start, i - start));
    }
    return out;
}

// A whole decimal number in [low, high], optionally signed.
std::optional<long> integerIn(const std::string& text, long low, long high) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (end == nullptr || *end != '\0' || value < low || value > high) return std::nullopt;
    return value;
}

Encoded refused(std::string error) {
    Encoded encoded;
    encoded.error = std::move(error);
    return encoded;
}

std::string paramHelp(const CommandRow& row) {
    switch (row.data) {
    case D::None:
    case D::Fixed: return "";
    case D::Timecode: return " hh:mm:ss:ff";
    case D::Speed: return " SPEED";
    case D::Speed2: return " SPEED FRACTION";
    case D::Count: return " START COUNT";
    case D::Raw: return format(" %d hex byte%s", row.dataCount(), row.dataCount() == 1 ? "" : "s");
    }
    return "";
}

} // namespace

std::span<const CommandRow> commandSet() {
    return kRows;
}

const CommandRow* findCommandRow(std::string_view name) {
    const std::string low = lowerCase(name);
    for (const CommandRow& row : kRows)
        if (low == row.name || (!row.alias.empty() && low == row.alias) ||
            low == lowerCase(row.title))
            return &row;
    return nullptr;
}

const CommandRow* commandRowFor(Bytes message) {
    if (message.size() < 2) return nullptr;
    const CommandRow* open = nullptr;
    for (const CommandRow& row : kRows) {
        if (row.cmd1 != message[0] || row.cmd2 != message[1]) continue;
        if (row.data != D::Fixed) {
            if (open == nullptr) open = &row;
        } else if (message.size() > 2 && message[2] == row.fixed) {
            return &row;
        }
    }
    return open;
}

TimecodeBytes timecodeBcd(std::string_view text, int fps) {
    TimecodeBytes out;
    if (fps < 1 || fps > 60) {
        out.error = format("%d frames a second is no frame rate (1-60)", fps);
        return out;
    }
    const std::string shown(text);
    bool shape = text.size() == 11;
    int fields[4] = {};
    for (int i = 0; shape && i < 4; ++i) {
        const char tens = text[static_cast<size_t>(i) * 3];
        const char units = text[static_cast<size_t>(i) * 3 + 1];
        if (std::isdigit(static_cast<unsigned char>(tens)) == 0 ||
            std::isdigit(static_cast<unsigned char>(units)) == 0) {
            shape = false;
            break;
        }
        fields[i] = (tens - '0') * 10 + (units - '0');
        if (i < 3) {
            const char sep = text[static_cast<size_t>(i) * 3 + 2];
            if (sep != ':' && !(i == 2 && (sep == ';' || sep == '.'))) shape = false;
        }
    }
    if (!shape) {
        out.error = "bad time code '" + shown + "' (write hh:mm:ss:ff, e.g. 01:00:00:00)";
        return out;
    }
    if (fields[0] > 23)
        out.error = format("hours %02d out of range (00-23)", fields[0]);
    else if (fields[1] > 59)
        out.error = format("minutes %02d out of range (00-59)", fields[1]);
    else if (fields[2] > 59)
        out.error = format("seconds %02d out of range (00-59)", fields[2]);
    else if (fields[3] >= fps)
        out.error = format("frames %02d out of range at %d fps (00-%02d)", fields[3], fps, fps - 1);
    if (!out.error.empty()) {
        out.error = "bad time code '" + shown + "': " + out.error;
        return out;
    }
    auto bcd = [](int value) { return static_cast<uint8_t>((value / 10) * 16 + value % 10); };
    out.bytes = {bcd(fields[3]), bcd(fields[2]), bcd(fields[1]), bcd(fields[0])};
    return out;
}

double playSpeed(uint8_t data) {
    if (data == 0) return 0.0;
    return std::pow(10.0, static_cast<double>(data) / 32.0 - 2.0);
}

uint8_t speedData(double speed) {
    if (!(speed > 0.0)) return 0;
    const double data = std::round(32.0 * (std::log10(speed) + 2.0));
    return static_cast<uint8_t>(std::clamp(data, 0.0, 255.0));
}

std::vector<uint8_t> buildMessage(uint8_t cmd1, uint8_t cmd2, Bytes data) {
    if (data.size() > 15) return {};
    std::vector<uint8_t> message;
    message.reserve(data.size() + 3);
    message.push_back(static_cast<uint8_t>((cmd1 & 0xF0) | data.size()));
    message.push_back(cmd2);
    message.insert(message.end(), data.begin(), data.end());
    message.push_back(checksum(message));
    return message;
}

Encoded encodeCommand(const CommandRow& row, std::span<const std::string> args, int fps) {
    const std::string name(row.name);
    auto wantArgs = [&](size_t count, const char* what) -> std::optional<Encoded> {
        if (args.size() == count) return std::nullopt;
        return refused(format("%s takes %s", name.c_str(), what));
    };
    std::vector<uint8_t> data;
    switch (row.data) {
    case D::None:
        if (auto bad = wantArgs(0, "no parameters")) return *bad;
        break;
    case D::Fixed:
        if (auto bad = wantArgs(0, "no parameters")) return *bad;
        data.push_back(row.fixed);
        break;
    case D::Timecode: {
        if (auto bad = wantArgs(1, "a time code hh:mm:ss:ff")) return *bad;
        const TimecodeBytes time = timecodeBcd(args[0], fps);
        if (!time.error.empty()) return refused(time.error);
        data.assign(time.bytes.begin(), time.bytes.end());
        break;
    }
    case D::Speed:
    case D::Speed2: {
        const size_t count = row.data == D::Speed ? 1 : 2;
        if (auto bad = wantArgs(count, count == 1 ? "a speed (0-255)"
                                                  : "a speed and a fraction (0-255 each)"))
            return *bad;
        for (const std::string& arg : args) {
            const auto value = integerIn(arg, 0, 255);
            if (!value)
                return refused(format("bad speed '%s' for %s (0-255)", arg.c_str(), name.c_str()));
            data.push_back(static_cast<uint8_t>(*value));
        }
        break;
    }
    case D::Count: {
        if (auto bad = wantArgs(2, "the first status byte (0-15) and a count (1-15)")) return *bad;
        const auto start = integerIn(args[0], 0, 15);
        const auto count = integerIn(args[1], 1, 15);
        if (!start) return refused("bad first status byte '" + args[0] + "' (0-15)");
        if (!count) return refused("bad count '" + args[1] + "' (1-15)");
        data.push_back(static_cast<uint8_t>(*start * 16 + *count));
        break;
    }
    case D::Raw: {
        std::string joined;
        for (const std::string& arg : args)
            joined += arg;
        std::string digits;
        for (char c : joined) {
            if (c == ',') continue;
            if (hexValue(c) < 0)
                return refused(format("bad data for %s: '%c' is no hex digit", name.c_str(), c));
            digits += c;
        }
        if (digits.size() != static_cast<size_t>(row.dataCount()) * 2)
            return refused(format("%s takes %d hex byte%s of data", name.c_str(), row.dataCount(),
                                  row.dataCount() == 1 ? "" : "s"));
        for (size_t i = 0; i < digits.size(); i += 2)
            data.push_back(
                static_cast<uint8_t>(hexValue(digits[i]) * 16 + hexValue(digits[i + 1])));
        break;
    }
    }
    Encoded encoded;
    encoded.bytes = buildMessage(row.cmd1, row.cmd2, data);
    return encoded;
}

std::optional<Encoded> encodeNamed(std::string_view text, int fps) {
    std::vector<std::string> parts = words(text);
    if (parts.empty()) return std::nullopt;
    // A title of several words ("Fast Forward") with no parameters.
    std::string joined;
    for (const std::string& part : parts)
        joined += (joined.empty() ? "" : " ") + part;
    if (const CommandRow* titled = findCommandRow(joined)) return encodeCommand(*titled, {}, fps);
    const std::string first = lowerCase(parts.front());
    const std::vector<std::string> args(parts.begin() + 1, parts.end());
    for (const SignedName& named : kSignedNames) {
        if (first != named.name) continue;
        if (args.size() != 1)
            return refused(format("%s takes one signed speed (-255 to 255; the sign is the "
                                  "direction)",
                                  std::string(named.name).c_str()));
        const auto value = integerIn(args[0], -255, 255);
        if (!value)
            return refused("bad speed '" + args[0] + "' for " + std::string(named.name) +
                           " (-255 to 255; the sign is the direction)");
        const CommandRow* row = findCommandRow(*value < 0 ? named.reverse : named.forward);
        const std::string magnitude = std::to_string(std::labs(*value));
        return encodeCommand(*row, std::span<const std::string>(&magnitude, 1), fps);
    }
    const CommandRow* row = findCommandRow(first);
    if (row == nullptr) return std::nullopt;
    return encodeCommand(*row, args, fps);
}

std::string commandSetHelp() {
    std::string text;
    for (const SignedName& named : kSignedNames)
        text += format("  %-30s %s forward or reverse, by the sign\n",
                       (std::string(named.name) + " N").c_str(), std::string(named.name).c_str());
    for (const CommandRow& row : kRows) {
        std::string names(row.name);
        if (!row.alias.empty()) names += ", " + std::string(row.alias);
        text += format(
            "  %-30s %02x %02x%s\n", (names + paramHelp(row)).c_str(),
            static_cast<unsigned>(row.cmd1), static_cast<unsigned>(row.cmd2),
            row.data == D::Fixed ? format(" %02x", static_cast<unsigned>(row.fixed)).c_str() : "");
    }
    return text;
}

HexEntry parseHexEntry(std::string_view text) {
    HexEntry entry;
    std::string digits;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == ',') continue;
        if (hexValue(c) < 0) {
            entry.problem = HexProblem::NotHex;
            entry.offending = c;
            return entry;
        }
        digits += c;
    }
    if (digits.empty()) {
        entry.problem = HexProblem::Empty;
        return entry;
    }
    if (digits.size() % 2 != 0) {
        entry.problem = HexProblem::OddDigits;
        return entry;
    }
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(hexValue(digits[i]) * 16 + hexValue(digits[i + 1])));
    if (bytes.size() < 2) {
        entry.problem = HexProblem::TooShort;
        return entry;
    }
    // Two command bytes, at most 15 data bytes and the checksum.
    if (bytes.size() > 18) {
        entry.problem = HexProblem::TooLong;
        entry.given = bytes.size() - 2;
        return entry;
    }
    const size_t data = bytes[0] & 0x0F;
    const size_t withoutChecksum = data + 2;
    if (bytes.size() == withoutChecksum) {
        bytes.push_back(checksum(bytes));
        entry.bytes = std::move(bytes);
        return entry;
    }
    if (bytes.size() == withoutChecksum + 1) {
        const uint8_t right = checksum(Bytes(bytes.data(), withoutChecksum));
        if (bytes.back() != right) {
            entry.problem = HexProblem::BadChecksum;
            entry.typed = bytes.back();
            entry.right = right;
            return entry;
        }
        entry.bytes = std::move(bytes);
        return entry;
    }
    entry.problem = HexProblem::CountMismatch;
    entry.first = bytes[0];
    entry.counted = data;
    entry.given = bytes.size() - 2;
    return entry;
}

std::string hexEntryError(const HexEntry& entry) {
    switch (entry.problem) {
    case HexProblem::None: return "";
    case HexProblem::Empty: return "no bytes given";
    case HexProblem::NotHex: return format("'%c' is no hex digit", entry.offending);
    case HexProblem::OddDigits:
        return "an odd number of hex digits (write each byte as two digits)";
    case HexProblem::TooShort:
        return "a message has at least two bytes (CMD-1 with its count, CMD-2)";
    case HexProblem::TooLong:
        return format("too long: %zu bytes after CMD-1 and CMD-2; a message carries at most 15 "
                      "data bytes and the checksum",
                      entry.given);
    case HexProblem::CountMismatch:
        return format("the count nibble of %02x says %zu data byte%s, but %zu %s given",
                      static_cast<unsigned>(entry.first), entry.counted,
                      entry.counted == 1 ? "" : "s", entry.given, entry.given == 1 ? "is" : "are");
    case HexProblem::BadChecksum:
        return format("checksum should be %02x, not %02x", static_cast<unsigned>(entry.right),
                      static_cast<unsigned>(entry.typed));
    }
    return "";
}

} // namespace deckhand
