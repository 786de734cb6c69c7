// SPDX-License-Identifier: MIT
// Reading a profile's values: each checked, a mistake thrown with its line and key.
#pragma once

#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <initializer_list>
#include <string>

namespace deckhand::emulator::profile_values {

// A mistake found while reading; caught once at the top and turned into the
// one-line message.
struct Mistake {
    int line;
    std::string key;
    std::string what;
};

// How deep a profile's maps and lists may nest (the deepest key,
// timing.by_group.system.distribution, is four).
inline constexpr int kMaxProfileDepth = 8;

// Checks what yaml-cpp lets through before a profile is loaded: one document
// only, no alias (a few lines of them expand past any memory), no key given
// twice in a map (yaml-cpp keeps both and the first would win silently), no
// nesting past kMaxProfileDepth. Throws the first mistake, or a
// YAML::Exception for text that is not YAML.
void checkShape(const std::string& text);

// Throws the mistake for `node` at `key`.
[[noreturn]] void fail(const YAML::Node& node, const std::string& key, const std::string& what);
// "WHERE.KEY", or KEY at the top.
std::string join(const std::string& where, const std::string& key);
// A map holding only the known keys.
void mapWith(const YAML::Node& node, const std::string& where,
             std::initializer_list<const char*> known);
std::string text(const YAML::Node& node, const std::string& key);
bool boolean(const YAML::Node& node, const std::string& key);
// A whole number from 0 to `max`.
uint64_t count(const YAML::Node& node, const std::string& key, uint64_t max);
// Times stop at an hour, as on the command line.
uint64_t micros(const YAML::Node& node, const std::string& key);
uint64_t millis(const YAML::Node& node, const std::string& key);
// One of `allowed`, as written.
std::string choice(const YAML::Node& node, const std::string& key,
                   std::initializer_list<const char*> allowed);

} // namespace deckhand::emulator::profile_values
