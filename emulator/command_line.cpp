// SPDX-License-Identifier: MIT
#include "emulator/command_line.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>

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

} // namespace

const char* usageText() {
    return "Usage: deckhand-emulator [OPTION]...\n"
           "An emulated VTR answering the Sony 9-pin protocol. With no --device it\n"
           "opens a pseudo-terminal and prints its path as the first line on stdout.\n"
           "Serves until SIGINT, SIGTERM or SIGHUP.\n"
           "\n"
           "  --device PATH       serve a serial port instead (38400 baud, 8 data bits,\n"
           "                      odd parity, raw); its settings are restored on exit\n"
           "  --link PATH         make a symlink PATH to the pseudo-terminal; PATH must not\n"
           "                      exist yet; removed on exit if it is still that link\n"
           "  --trace FILE        write '<monotonic us> <hex bytes>' per command received\n"
           "  --tap-links CMD,REPLY\n"
           "                      two more pseudo-terminals with symlinks CMD and REPLY (which\n"
           "                      must not exist yet, removed on exit): every byte the deck\n"
           "                      receives is copied to CMD and every byte it sends to REPLY\n"
           "                      as it passes; a reader that is absent or slow loses bytes\n"
           "                      and never holds the deck up\n"
           "  --device-type HEX   device code in the device type reply (default 2001, BVW-40)\n"
           "  --fps 25|30         time code frame rate (default 25)\n"
           "  --inter-byte-us N   drop a command whose next byte is more than N\n"
           "                      microseconds late (default 10000)\n"
           "\n"
           "Fault modes:\n"
           "  --silent            answer nothing\n"
           "  --latency-us N      wait N microseconds before each reply\n"
           "  --truncate N        send only the first N bytes of each reply\n"
           "  --bad-checksum      send each reply with its checksum byte inverted\n"
           "  --garbage           send the bytes f0 0f a5 before each reply\n"
           "  --slow-bytes-us N   send replies one byte at a time, N microseconds apart\n"
           "  --late-reply-us N   send each reply again N microseconds after it\n"
           "  --nak-all           answer every command with NAK 11 12 01 24, obey none\n"
           "\n"
           "The deck:\n"
           "  --all-commands      answer the whole 9-pin command set (the default): cue up,\n"
           "                      preroll, jog, var, shuttle, standby, in and out points,\n"
           "                      timer-1, user bits, speed sense; servo lock is reported\n"
           "                      in play and record\n"
           "  --basic-commands    answer only the basic transport commands and senses; the\n"
           "                      rest get NAK 11 12 01 24 and servo lock is never reported\n"
           "  --local             start with the deck's switch at LOCAL: transport commands\n"
           "                      are acknowledged but not obeyed, and status byte 0 bit 0\n"
           "                      (LOCAL) is set\n"
           "  --user-bits HEX     the four user-bit bytes, e.g. 12345678 (default 00000000)\n"
           "  --timecode TC       where the tape stands at start, hh:mm:ss:ff (default\n"
           "                      00:00:00:00)\n"
           "\n"
           "  --help              show this text\n"
           "\n"
           "Fast forward and rewind wind at 10 times play speed. Options take their\n"
           "value as the next argument or after '='. Exit code 2 for a bad option.\n";
}

ParseResult parseCommandLine(const std::vector<std::string>& args, CommandLine& out,
                             std::string& error) {
    CommandLine line;
    std::optional<std::array<int, 4>> start; // --timecode, made frames once the rate is known
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool hasValue = false;
        if (const size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasValue = true;
        }

        const auto flag = [&](bool& target) {
            if (hasValue) {
                error = "option " + name + " takes no value";
                return false;
            }
            target = true;
            return true;
        };
        const auto takeValue = [&]() {
            if (hasValue) return true;
            if (i + 1 >= args.size()) {
                error = "option " + name + " needs a value";
                return false;
            }
            value = args[++i];
            return true;
        };
        const auto badValue = [&]() {
            error = "bad value '";
            error += value;
            error += "' for ";
            error += name;
            return ParseResult::Error;
        };
        unsigned long long number = 0;

        if (name == "--help") {
            if (hasValue) {
                error = "option --help takes no value";
                return ParseResult::Error;
            }
            return ParseResult::Help;
        } else if (name == "--silent") {
            if (!flag(line.deck.silent)) return ParseResult::Error;
        } else if (name == "--bad-checksum") {
            if (!flag(line.deck.badChecksum)) return ParseResult::Error;
        } else if (name == "--garbage") {
            if (!flag(line.deck.garbage)) return ParseResult::Error;
        } else if (name == "--nak-all") {
            if (!flag(line.deck.nakAll)) return ParseResult::Error;
        } else if (name == "--all-commands") {
            if (!flag(line.deck.allCommands)) return ParseResult::Error;
        } else if (name == "--basic-commands") {
            bool basic = false;
            if (!flag(basic)) return ParseResult::Error;
            line.deck.allCommands = false;
        } else if (name == "--local") {
            if (!flag(line.deck.local)) return ParseResult::Error;
        } else if (name == "--timecode") {
            if (!takeValue()) return ParseResult::Error;
            std::array<int, 4> fields{};
            if (!parseTimecode(value, fields)) return badValue();
            start = fields;
        } else if (name == "--user-bits") {
            if (!takeValue()) return ParseResult::Error;
            if (!parseUserBits(value, line.deck.userBits)) return badValue();
        } else if (name == "--device" || name == "--link" || name == "--trace") {
            if (!takeValue()) return ParseResult::Error;
            if (value.empty()) return badValue();
            (name == "--device" ? line.device : name == "--link" ? line.link : line.trace) = value;
        } else if (name == "--tap-links") {
            if (!takeValue()) return ParseResult::Error;
            const size_t comma = value.find(',');
            if (comma == std::string::npos || comma == 0 || comma + 1 == value.size() ||
                value.find(',', comma + 1) != std::string::npos)
                return badValue();
            line.commandTap = value.substr(0, comma);
            line.replyTap = value.substr(comma + 1);
            if (line.commandTap == line.replyTap) {
                error = "--tap-links needs two different paths, not " + value;
                return ParseResult::Error;
            }
        } else if (name == "--device-type") {
            if (!takeValue()) return ParseResult::Error;
            if (!parseDeviceType(value, line.deck.deviceType)) return badValue();
        } else if (name == "--fps") {
            if (!takeValue()) return ParseResult::Error;
            if (value != "25" && value != "30") return badValue();
            line.deck.fps = value == "25" ? 25 : 30;
        } else if (name == "--inter-byte-us") {
            if (!takeValue()) return ParseResult::Error;
            if (!parseUnsigned(value, kMaxMicroseconds, number) || number == 0) return badValue();
            line.deck.interByteTimeoutUs = number;
        } else if (name == "--latency-us") {
            if (!takeValue()) return ParseResult::Error;
            if (!parseUnsigned(value, kMaxMicroseconds, number)) return badValue();
            line.deck.latencyUs = number;
        } else if (name == "--slow-bytes-us") {
            if (!takeValue()) return ParseResult::Error;
            if (!parseUnsigned(value, kMaxMicroseconds, number)) return badValue();
            line.deck.slowBytesUs = number;
        } else if (name == "--late-reply-us") {
            if (!takeValue()) return ParseResult::Error;
            if (!parseUnsigned(value, kMaxMicroseconds, number)) return badValue();
            line.deck.lateReplyUs = number;
        } else if (name == "--truncate") {
            if (!takeValue()) return ParseResult::Error;
            if (!parseUnsigned(value, 255, number)) return badValue();
            line.deck.truncate = static_cast<size_t>(number);
        } else {
            error = "unknown option '" + args[i] + "' (see --help)";
            return ParseResult::Error;
        }
    }
    if (start) {
        const auto& [hours, minutes, seconds, frames] = *start;
        if (frames >= line.deck.fps) {
            error = "--timecode has frame " + std::to_string(frames) + ", past the last frame at " +
                    std::to_string(line.deck.fps) + " fps";
            return ParseResult::Error;
        }
        line.deck.startFrame =
            ((int64_t{hours} * 60 + minutes) * 60 + seconds) * line.deck.fps + frames;
    }
    if (!line.device.empty() && !line.link.empty()) {
        error = "--link is for the pseudo-terminal; it cannot be used with --device";
        return ParseResult::Error;
    }
    out = line;
    return ParseResult::Run;
}

} // namespace deckhand::emulator
