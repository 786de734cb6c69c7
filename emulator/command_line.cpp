// SPDX-License-Identifier: MIT
// deckhand-emulator's options: parsed and checked into the deck's options and the line to serve.
#include "emulator/command_line.h"

#include "emulator/option_readers.h"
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
#include <vector>

namespace deckhand::emulator {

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
        if (arg == "--help" || arg == "--version" || arg == "--list-profiles" ||
            arg == "--show-profile" || arg.rfind("--show-profile=", 0) == 0)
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

namespace {

// The options that take no value; a value given to one is refused ("--silent=yes").
struct Flags {
    bool help = false;
    bool version = false;
    bool listProfiles = false;
    bool silent = false, badChecksum = false, garbage = false, nakAll = false;
    bool allCommands = false, basicCommands = false, local = false;
    bool echo = false;
};

// The options that take no value, and where each is kept.
std::vector<std::pair<const char*, bool*>> flagTargets(Flags& flags) {
    return {{"--help", &flags.help},
            {"--version", &flags.version},
            {"--list-profiles", &flags.listProfiles},
            {"--silent", &flags.silent},
            {"--bad-checksum", &flags.badChecksum},
            {"--garbage", &flags.garbage},
            {"--nak-all", &flags.nakAll},
            {"--all-commands", &flags.allCommands},
            {"--basic-commands", &flags.basicCommands},
            {"--local", &flags.local},
            {"--echo", &flags.echo}};
}

void addOptions(CLI::App& app, Flags& flags, std::map<std::string, std::string>& values) {
    app.set_help_flag();
    app.allow_extras(false);
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    for (const auto& [name, target] : flagTargets(flags))
        app.add_flag(name, *target)->disable_flag_override();
    for (const ValueOption& option : valueOptions())
        app.add_option(option.name, values[option.name]);
}

// Parses with CLI11; false with `error` in the words this program has always used.
bool parseArguments(CLI::App& app, const std::vector<std::string>& args, std::string& error) {
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ExtrasError&) {
        const std::vector<std::string> rest = app.remaining();
        error =
            "unknown option '" + (rest.empty() ? std::string() : rest.front()) + "' (see --help)";
        return false;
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
        return false;
    }
    return true;
}

void applyFlags(const Flags& flags, const std::vector<std::string>& args, DeckOptions& deck) {
    deck.silent |= flags.silent;
    deck.badChecksum |= flags.badChecksum;
    deck.garbage |= flags.garbage;
    deck.nakAll |= flags.nakAll;
    deck.local |= flags.local;
    // The later of the two wins, as the options were read in order.
    if (flags.allCommands || flags.basicCommands) {
        const auto last = [&](const char* name) {
            const auto it = std::find(args.rbegin(), args.rend(), name);
            return it == args.rend() ? -1 : static_cast<int>(args.rend() - it);
        };
        deck.allCommands = last("--all-commands") > last("--basic-commands");
    }
}

// The deck's start frame from --timecode, now that the rate is known.
bool placeStart(const std::array<int, 4>& start, DeckOptions& deck, std::string& error) {
    const auto& [hours, minutes, seconds, frames] = start;
    if (frames >= deck.fps) {
        error = "--timecode has frame " + std::to_string(frames) + ", past the last frame at " +
                std::to_string(deck.fps) + " fps";
        return false;
    }
    deck.startFrame = ((int64_t{hours} * 60 + minutes) * 60 + seconds) * deck.fps + frames;
    if (deck.dropFrame) {
        const int64_t count = deck.startFrame / (int64_t{30} * 60);
        deck.startFrame -= 2 * (count - count / 10);
    }
    return true;
}

} // namespace

std::vector<OptionName> optionNames() {
    Flags flags;
    std::vector<OptionName> names;
    for (const auto& entry : flagTargets(flags))
        names.push_back({entry.first, false});
    for (const ValueOption& option : valueOptions())
        names.push_back({option.name, true});
    return names;
}

ParseResult parseCommandLine(const std::vector<std::string>& args, CommandLine& out,
                             std::string& error) {
    CommandLine line;
    if (const ParseResult read = readProfile(args, line, error); read != ParseResult::Run)
        return read;

    // Values are taken as text and checked here, so every bad one is told
    // the same way.
    CLI::App app;
    Flags flags;
    std::map<std::string, std::string> values;
    addOptions(app, flags, values);
    if (!parseArguments(app, args, error)) return ParseResult::Error;
    if (flags.help) return ParseResult::Help;
    if (flags.version) return ParseResult::Version;
    applyFlags(flags, args, line.deck);

    Reading reading{line, std::nullopt};
    for (const ValueOption& option : valueOptions()) {
        if (app.count(option.name) == 0) continue;
        const std::string& value = values[option.name];
        std::string why;
        if (!option.read(value, reading, why)) {
            error = why.empty() ? "bad value '" + value + "' for " + option.name : why;
            return ParseResult::Error;
        }
    }
    line.faults.echo = flags.echo;
    if (line.commandPeriodGiven && line.faults.controllerPeriodUs == 0) {
        error = "--command-every-ms is for --role controller";
        return ParseResult::Error;
    }
    if (line.faults.echo && line.faults.controllerPeriodUs != 0) {
        error = "--echo and --role controller cannot be played at once";
        return ParseResult::Error;
    }
    if (reading.start && !placeStart(*reading.start, line.deck, error)) return ParseResult::Error;
    if (!line.device.empty() && !line.link.empty()) {
        error = "--link is for the pseudo-terminal; it cannot be used with --device";
        return ParseResult::Error;
    }
    if (flags.listProfiles) return ParseResult::ListProfiles;
    if (!line.showProfile.empty()) {
        out.showProfile = line.showProfile;
        return ParseResult::ShowProfile;
    }
    if (!line.seedGiven) line.deck.seed = std::random_device{}();
    out = line;
    return ParseResult::Run;
}

} // namespace deckhand::emulator
