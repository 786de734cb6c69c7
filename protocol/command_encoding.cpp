// SPDX-License-Identifier: MIT
// Encoding a command's typed parameters: time codes to BCD, speeds, the message and its checksum.
#include "protocol/command_set.h"
#include "protocol/command_text.h"

#include "protocol/format.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace deckhand {

using command_text::kSignedNames;
using command_text::SignedName;

namespace {

using D = CommandData;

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

} // namespace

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
            if (hexDigitValue(c) < 0)
                return refused(format("bad data for %s: '%c' is no hex digit", name.c_str(), c));
            digits += c;
        }
        if (digits.size() != static_cast<size_t>(row.dataCount()) * 2)
            return refused(format("%s takes %d hex byte%s of data", name.c_str(), row.dataCount(),
                                  row.dataCount() == 1 ? "" : "s"));
        for (size_t i = 0; i < digits.size(); i += 2)
            data.push_back(
                static_cast<uint8_t>(hexDigitValue(digits[i]) * 16 + hexDigitValue(digits[i + 1])));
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
    const std::string first = lowered(parts.front());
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

} // namespace deckhand
