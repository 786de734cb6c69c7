// SPDX-License-Identifier: MIT
// Device profiles: YAML files that set how the emulated deck behaves, their
// validation, and where the shipped ones are found.
#pragma once

#include "emulator/deck.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace deckhand::emulator {

// The profile used when none is named.
inline constexpr const char* kDefaultProfile = "reference";

// Applies the profile in `text` over `deck`. `source` names it in messages,
// which say "SOURCE:LINE: KEY: what is wrong". Returns false with `error` set
// (one line) and `deck` untouched on any mistake.
bool applyProfileText(const std::string& text, const std::string& source, DeckOptions& deck,
                      std::string& error);

// The most of a profile file that is read: more is refused, as deckhand-cli
// refuses a longer script.
inline constexpr size_t kMaxProfileBytes = size_t{1} << 20;

// The text of a profile file: a regular file of at most kMaxProfileBytes,
// opened without blocking (a FIFO, a device or a folder is refused at once).
// Returns false with `error` set (one line, "PATH: what is wrong").
bool readProfileFile(const std::string& path, std::string& text, std::string& error);

// The same as applyProfileText for a file read by readProfileFile; an
// unreadable file, a directory or an empty file is an error too.
bool applyProfileFile(const std::string& path, DeckOptions& deck, std::string& error);

// The folders searched for a profile by name, in order: the package's data
// folder beside the program (../share/deckhand/profiles), then the source
// tree's (for a program run from its build folder).
std::vector<std::string> profileFolders();

// A NAME of a shipped profile or a FILE: the path to read, or nothing when
// NAME is not found (a FILE is returned as it is).
std::optional<std::string> findProfile(const std::string& nameOrFile);

struct ProfileEntry {
    std::string name;
    std::string path;
    std::string description;
};
// The shipped profiles found, by name, each name once (the first folder wins).
std::vector<ProfileEntry> listProfiles();

// The command a profile names: a name (`play`, `status-sense`, ...) or its
// two bytes in hex (`20 01`, `2001`). Returns its commandKey().
std::optional<uint16_t> commandByName(const std::string& text);

} // namespace deckhand::emulator
