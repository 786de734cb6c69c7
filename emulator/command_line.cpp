// SPDX-License-Identifier: MIT
// deckhand-emulator's options: parsed and checked into the deck's options and the line to serve.
#include "emulator/command_line.h"

#include "emulator/profile.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <utility>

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
           "Profiles:\n"
           "  --profile NAME|FILE start from a device profile (default reference); the\n"
           "                      options above override its keys. Shipped: reference,\n"
           "                      slow-server, short-status, subset-recorder, late,\n"
           "                      drop-frame, local\n"
           "  --list-profiles     list the shipped profiles and end\n"
           "  --show-profile NAME print a profile's YAML, to copy and edit, and end\n"
           "  --seed N            seed for every random choice (reply times, late replies);\n"
           "                      without it one is drawn and printed on stderr when the\n"
           "                      profile draws at random\n"
           "\n"
           "  --help              show this text\n"
           "\n"
           "Fast forward and rewind wind at 10 times play speed. Options take their\n"
           "value as the next argument or after '='. Exit code 2 for a bad option, 64\n"
           "for a profile that cannot be found or read or has a mistake.\n";
}

bool drawsAtRandom(const DeckOptions& deck) {
    const auto random = [](const ReplyTime& t) {
        return t.kind == ReplyTime::Kind::Uniform || t.kind == ReplyTime::Kind::Normal;
    };
    return deck.lateShare > 0 || random(deck.replyTime) ||
           std::any_of(deck.replyTimeByGroup.begin(), deck.replyTimeByGroup.end(), random);
}

namespace {

// The profile named on the command line (the last --profile), or the
// reference profile, read into `line` before the options that override it.
// Not read at all when the run only prints something.
ParseResult readProfile(const std::vector<std::string>& args, CommandLine& line,
                        std::string& error) {
    std::string named;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "--list-profiles" || arg == "--show-profile" ||
            arg.rfind("--show-profile=", 0) == 0)
            return ParseResult::Run;
        if (arg == "--profile" && i + 1 < args.size())
            named = args[++i];
        else if (arg.rfind("--profile=", 0) == 0)
            named = arg.substr(10);
    }
    const std::optional<std::string> path = findProfile(named.empty() ? kDefaultProfile : named);
    if (!path) {
        // Without its shipped files the default is still the reference deck.
        if (named.empty()) return ParseResult::Run;
        error = "no profile named '" + named + "' (see --list-profiles)";
        return ParseResult::BadProfile;
    }
    line.profile = named;
    line.profilePath = *path;
    if (!applyProfileFile(*path, line.deck, error)) return ParseResult::BadProfile;
    return ParseResult::Run;
}

} // namespace

ParseResult parseCommandLine(const std::vector<std::string>& args, CommandLine& out,
                             std::string& error) {
    CommandLine line;
    if (const ParseResult read = readProfile(args, line, error); read != ParseResult::Run)
        return read;
    std::optional<std::array<int, 4>> start; // --timecode, made frames once the rate is known

    // Values are taken as text and checked here, so every bad one is told
    // the same way; the flags refuse a value ("--silent=yes").
    CLI::App app;
    app.set_help_flag();
    app.allow_extras(false);
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    bool help = false;
    bool listProfiles = false;
    bool silent = false, badChecksum = false, garbage = false, nakAll = false;
    bool allCommands = false, basicCommands = false, local = false;
    std::map<std::string, std::string> values;
    const auto flag = [&](const char* name, bool& target) {
        app.add_flag(name, target)->disable_flag_override();
    };
    for (const auto& [name, target] :
         std::initializer_list<std::pair<const char*, bool*>>{{"--help", &help},
                                                              {"--list-profiles", &listProfiles},
                                                              {"--silent", &silent},
                                                              {"--bad-checksum", &badChecksum},
                                                              {"--garbage", &garbage},
                                                              {"--nak-all", &nakAll},
                                                              {"--all-commands", &allCommands},
                                                              {"--basic-commands", &basicCommands},
                                                              {"--local", &local}})
        flag(name, *target);
    for (const char* name :
         {"--device", "--link", "--trace", "--tap-links", "--device-type", "--fps",
          "--inter-byte-us", "--latency-us", "--truncate", "--slow-bytes-us", "--late-reply-us",
          "--user-bits", "--timecode", "--profile", "--show-profile", "--seed"})
        app.add_option(name, values[name]);

    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ExtrasError&) {
        const std::vector<std::string> rest = app.remaining();
        error =
            "unknown option '" + (rest.empty() ? std::string() : rest.front()) + "' (see --help)";
        return ParseResult::Error;
    } catch (const CLI::ParseError& e) {
        // The texts this program has always given, where CLI11's say the same.
        const std::string what = e.what();
        if (const size_t at = what.find(" was given a disallowed flag override");
            at != std::string::npos)
            error = "option --" + what.substr(0, at) + " takes no value";
        else if (const size_t colon = what.find(": 1 required"); colon != std::string::npos)
            error = "option " + what.substr(0, colon) + " needs a value";
        else
            error = what;
        std::replace(error.begin(), error.end(), '\n', ' ');
        if (error.empty()) error = "bad command line (see --help)";
        return ParseResult::Error;
    }
    if (help) return ParseResult::Help;

    const auto given = [&](const char* name) { return app.count(name) > 0; };
    const auto bad = [&](const char* name) {
        error = "bad value '" + values[name] + "' for " + name;
        return ParseResult::Error;
    };
    unsigned long long number = 0;
    line.deck.silent |= silent;
    line.deck.badChecksum |= badChecksum;
    line.deck.garbage |= garbage;
    line.deck.nakAll |= nakAll;
    line.deck.local |= local;
    // The later of the two wins, as the options were read in order.
    if (allCommands || basicCommands) {
        const auto last = [&](const char* name) {
            const auto it = std::find(args.rbegin(), args.rend(), name);
            return it == args.rend() ? -1 : static_cast<int>(args.rend() - it);
        };
        line.deck.allCommands = last("--all-commands") > last("--basic-commands");
    }
    if (given("--timecode")) {
        std::array<int, 4> fields{};
        if (!parseTimecode(values["--timecode"], fields)) return bad("--timecode");
        start = fields;
    }
    if (given("--user-bits") && !parseUserBits(values["--user-bits"], line.deck.userBits))
        return bad("--user-bits");
    for (const auto& [name, target] :
         {std::pair{"--device", &line.device}, std::pair{"--link", &line.link},
          std::pair{"--trace", &line.trace}, std::pair{"--profile", &line.profile},
          std::pair{"--show-profile", &line.showProfile}}) {
        if (!given(name)) continue;
        if (values[name].empty()) return bad(name);
        *target = values[name];
    }
    if (given("--tap-links")) {
        const std::string& value = values["--tap-links"];
        const size_t comma = value.find(',');
        if (comma == std::string::npos || comma == 0 || comma + 1 == value.size() ||
            value.find(',', comma + 1) != std::string::npos)
            return bad("--tap-links");
        line.commandTap = value.substr(0, comma);
        line.replyTap = value.substr(comma + 1);
        if (line.commandTap == line.replyTap) {
            error = "--tap-links needs two different paths, not " + value;
            return ParseResult::Error;
        }
    }
    if (given("--seed")) {
        if (!parseUnsigned(values["--seed"], UINT64_MAX, number)) return bad("--seed");
        line.deck.seed = number;
        line.seedGiven = true;
    }
    if (given("--device-type") && !parseDeviceType(values["--device-type"], line.deck.deviceType))
        return bad("--device-type");
    if (given("--fps")) {
        const std::string& value = values["--fps"];
        if (value != "25" && value != "30") return bad("--fps");
        line.deck.fps = value == "25" ? 25 : 30;
        line.deck.dropFrame = false;
    }
    if (given("--inter-byte-us")) {
        if (!parseUnsigned(values["--inter-byte-us"], kMaxMicroseconds, number) || number == 0)
            return bad("--inter-byte-us");
        line.deck.interByteTimeoutUs = number;
    }
    for (const auto& [name, target] : {std::pair{"--latency-us", &line.deck.latencyUs},
                                       std::pair{"--slow-bytes-us", &line.deck.slowBytesUs}}) {
        if (!given(name)) continue;
        if (!parseUnsigned(values[name], kMaxMicroseconds, number)) return bad(name);
        *target = number;
    }
    if (given("--late-reply-us")) {
        if (!parseUnsigned(values["--late-reply-us"], kMaxMicroseconds, number))
            return bad("--late-reply-us");
        line.deck.lateReplyUs = number;
    }
    if (given("--truncate")) {
        if (!parseUnsigned(values["--truncate"], 255, number)) return bad("--truncate");
        line.deck.truncate = static_cast<size_t>(number);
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
        if (line.deck.dropFrame) {
            const int64_t count = line.deck.startFrame / (int64_t{30} * 60);
            line.deck.startFrame -= 2 * (count - count / 10);
        }
    }
    if (!line.device.empty() && !line.link.empty()) {
        error = "--link is for the pseudo-terminal; it cannot be used with --device";
        return ParseResult::Error;
    }
    if (listProfiles) return ParseResult::ListProfiles;
    if (!line.showProfile.empty()) {
        out.showProfile = line.showProfile;
        return ParseResult::ShowProfile;
    }
    if (!line.seedGiven) line.deck.seed = std::random_device{}();
    out = line;
    return ParseResult::Run;
}

} // namespace deckhand::emulator
