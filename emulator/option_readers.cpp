// SPDX-License-Identifier: MIT
// deckhand-emulator's options that take a value: one reader each, in the order they are checked.
#include "emulator/option_readers.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace deckhand::emulator {
namespace {

// Microsecond options stop at an hour: anything longer is a typing slip.
constexpr unsigned long long kMaxMicroseconds = 3'600'000'000ULL;

bool parseUnsigned(const std::string& text, unsigned long long max, unsigned long long& value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtoull(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0' && value <= max;
}

bool parseDeviceType(std::string text, uint16_t& code) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text = text.substr(2);
    if (text.empty() || text.size() > 4 ||
        text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    code = static_cast<uint16_t>(std::strtoul(text.c_str(), nullptr, 16));
    return true;
}

// Exactly eight hex digits, the four bytes in reply order.
bool parseUserBits(const std::string& text, std::array<uint8_t, 4>& bytes) {
    if (text.size() != 8 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(std::strtoul(text.substr(i * 2, 2).c_str(), nullptr, 16));
    return true;
}

// "hh:mm:ss:ff" with two digits each, hours below 24, minutes and seconds
// below 60, frames below 30 (checked against the rate once it is known).
bool parseTimecode(const std::string& text, std::array<int, 4>& fields) {
    if (text.size() != 11) return false;
    for (size_t i = 0; i < 4; ++i) {
        const char high = text[i * 3];
        const char low = text[i * 3 + 1];
        if (high < '0' || high > '9' || low < '0' || low > '9') return false;
        if (i < 3 && text[i * 3 + 2] != ':') return false;
        fields[i] = (high - '0') * 10 + (low - '0');
    }
    return fields[0] < 24 && fields[1] < 60 && fields[2] < 60 && fields[3] < 30;
}

bool readPath(const std::string& value, std::string& target) {
    if (value.empty()) return false;
    target = value;
    return true;
}

bool readMicroseconds(const std::string& value, uint64_t& target) {
    unsigned long long number = 0;
    if (!parseUnsigned(value, kMaxMicroseconds, number)) return false;
    target = number;
    return true;
}

bool readTapLinks(const std::string& value, Reading& into, std::string& error) {
    const size_t comma = value.find(',');
    if (comma == std::string::npos || comma == 0 || comma + 1 == value.size() ||
        value.find(',', comma + 1) != std::string::npos)
        return false;
    into.line.commandTap = value.substr(0, comma);
    into.line.replyTap = value.substr(comma + 1);
    if (into.line.commandTap == into.line.replyTap) {
        error = "--tap-links needs two different paths, not " + value;
        return false;
    }
    return true;
}

const ValueOption kValueOptions[] = {
    {"--timecode",
     [](const std::string& value, Reading& into, std::string&) {
         std::array<int, 4> fields{};
         if (!parseTimecode(value, fields)) return false;
         into.start = fields;
         return true;
     }},
    {"--user-bits", [](const std::string& value, Reading& into,
                       std::string&) { return parseUserBits(value, into.line.deck.userBits); }},
    {"--device", [](const std::string& value, Reading& into,
                    std::string&) { return readPath(value, into.line.device); }},
    {"--link", [](const std::string& value, Reading& into,
                  std::string&) { return readPath(value, into.line.link); }},
    {"--trace", [](const std::string& value, Reading& into,
                   std::string&) { return readPath(value, into.line.trace); }},
    {"--profile", [](const std::string& value, Reading& into,
                     std::string&) { return readPath(value, into.line.profile); }},
    {"--show-profile", [](const std::string& value, Reading& into,
                          std::string&) { return readPath(value, into.line.showProfile); }},
    {"--tap-links", readTapLinks},
    {"--seed",
     [](const std::string& value, Reading& into, std::string&) {
         unsigned long long number = 0;
         if (!parseUnsigned(value, UINT64_MAX, number)) return false;
         into.line.deck.seed = number;
         into.line.seedGiven = true;
         return true;
     }},
    {"--device-type",
     [](const std::string& value, Reading& into, std::string&) {
         return parseDeviceType(value, into.line.deck.deviceType);
     }},
    {"--fps",
     [](const std::string& value, Reading& into, std::string&) {
         if (value != "25" && value != "30") return false;
         into.line.deck.fps = value == "25" ? 25 : 30;
         into.line.deck.dropFrame = false;
         return true;
     }},
    {"--inter-byte-us",
     [](const std::string& value, Reading& into, std::string&) {
         uint64_t us = 0;
         if (!readMicroseconds(value, us) || us == 0) return false;
         into.line.deck.interByteTimeoutUs = us;
         return true;
     }},
    {"--latency-us",
     [](const std::string& value, Reading& into, std::string&) {
         return readMicroseconds(value, into.line.deck.latencyUs);
     }},
    {"--slow-bytes-us",
     [](const std::string& value, Reading& into, std::string&) {
         return readMicroseconds(value, into.line.deck.slowBytesUs);
     }},
    {"--late-reply-us",
     [](const std::string& value, Reading& into, std::string&) {
         uint64_t us = 0;
         if (!readMicroseconds(value, us)) return false;
         into.line.deck.lateReplyUs = us;
         return true;
     }},
    {"--command-every-ms",
     [](const std::string& value, Reading& into, std::string&) {
         unsigned long long ms = 0;
         if (!parseUnsigned(value, 60'000, ms) || ms == 0) return false;
         into.line.commandPeriodUs = ms * 1000;
         into.line.commandPeriodGiven = true;
         return true;
     }},
    {"--role",
     [](const std::string& value, Reading& into, std::string&) {
         if (value == "device") {
             into.line.faults.controllerPeriodUs = 0;
             return true;
         }
         if (value != "controller") return false;
         into.line.faults.controllerPeriodUs = into.line.commandPeriodUs;
         return true;
     }},
    {"--line-settings",
     [](const std::string& value, Reading& into, std::string& error) {
         into.line.faults.deckSettings = parseLineSettings(value);
         if (!into.line.faults.deckSettings)
             error = "bad value '" + value +
                     "' for --line-settings (BAUD,8N1, BAUD,8O1 or BAUD,8E1, e.g. 19200,8N1)";
         return into.line.faults.deckSettings.has_value();
     }},
    {"--truncate",
     [](const std::string& value, Reading& into, std::string&) {
         unsigned long long number = 0;
         if (!parseUnsigned(value, 255, number)) return false;
         into.line.deck.truncate = static_cast<size_t>(number);
         return true;
     }},
};

} // namespace

std::span<const ValueOption> valueOptions() {
    return kValueOptions;
}

} // namespace deckhand::emulator
