// SPDX-License-Identifier: MIT
// The deckhand-emulator command line.
#pragma once

#include "emulator/deck.h"
#include "emulator/line.h"

#include <string>
#include <vector>

namespace deckhand::emulator {

struct CommandLine {
    std::string device; // serve this port; empty for a new pseudo-terminal
    std::string link;   // symlink to the pseudo-terminal, removed on exit
    std::string trace;  // file for the trace lines
    // --tap-links: symlinks to the pseudo-terminals that carry copies of the
    // bytes the deck receives and sends; both empty for no taps.
    std::string commandTap;
    std::string replyTap;
    std::string profile;     // --profile NAME|FILE as given; empty for the default
    std::string profilePath; // the file it was read from; empty when none was
    std::string showProfile; // --show-profile NAME|FILE
    std::string replay;      // --replay CAPTURE: answer as the recorded device did
    bool seedGiven = false;  // --seed; otherwise deck.seed is drawn at random
    DeckOptions deck;
    // --echo, --role controller (every --command-every-ms), --line-settings.
    LineFaults faults;
    uint64_t commandPeriodUs = 40'000;
    bool commandPeriodGiven = false;
};

// Help, ListProfiles and ShowProfile print and end; BadProfile is a profile
// that cannot be found or read, or has a mistake (exit code 64).
enum class ParseResult { Run, Help, Version, Error, ListProfiles, ShowProfile, BadProfile };

// Whether the deck draws random numbers (reply times, late replies), so the
// seed is worth printing.
bool drawsAtRandom(const DeckOptions& deck);

// Parses the arguments after the program name. On Error, `error` holds one
// line (without a line end) saying what was wrong.
ParseResult parseCommandLine(const std::vector<std::string>& args, CommandLine& out,
                             std::string& error);

// Every option the command line takes, as typed ("--fps"), the flags first
// and then those that take a value, each table in its order; the bash
// completion is written from it.
struct OptionName {
    const char* name;
    bool takesValue;
};
std::vector<OptionName> optionNames();

// The --help text, ending in a line end.
const char* usageText();

} // namespace deckhand::emulator
