// SPDX-License-Identifier: MIT
// Reading a profile's values: each checked, a mistake thrown with its line and key.
#include "emulator/profile_values.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace deckhand::emulator::profile_values {

namespace {

int lineOf(const YAML::Node& node) {
    return node.Mark().line + 1;
}

} // namespace

[[noreturn]] void fail(const YAML::Node& node, const std::string& key, const std::string& what) {
    throw Mistake{lineOf(node), key, what};
}

std::string join(const std::string& where, const std::string& key) {
    return where.empty() ? key : where + "." + key;
}

void mapWith(const YAML::Node& node, const std::string& where,
             std::initializer_list<const char*> known) {
    if (!node.IsMap())
        fail(node, where.empty() ? "(top)" : where,
             where.empty() ? "a profile is a map of keys" : "should be a map of keys");
    for (const auto& entry : node) {
        const std::string key = entry.first.Scalar();
        if (std::none_of(known.begin(), known.end(), [&](const char* k) { return key == k; })) {
            std::string list;
            for (const char* k : known)
                list += (list.empty() ? "" : ", ") + std::string(k);
            fail(entry.first, join(where, key), "unknown key (known here: " + list + ")");
        }
    }
}

std::string text(const YAML::Node& node, const std::string& key) {
    if (!node.IsScalar()) fail(node, key, "should be a text");
    return node.Scalar();
}

bool boolean(const YAML::Node& node, const std::string& key) {
    const std::string value = node.IsScalar() ? node.Scalar() : "";
    if (value == "true") return true;
    if (value == "false") return false;
    fail(node, key, "should be true or false, not '" + value + "'");
}

uint64_t count(const YAML::Node& node, const std::string& key, uint64_t max) {
    const std::string value = node.IsScalar() ? node.Scalar() : "";
    if (!value.empty() && value[0] == '-' &&
        value.find_first_not_of("0123456789.", 1) == std::string::npos && value.size() > 1)
        fail(node, key, value + " is negative; it should be 0 or more");
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos)
        fail(node, key, "should be a whole number, not '" + value + "'");
    errno = 0;
    const unsigned long long number = std::strtoull(value.c_str(), nullptr, 10);
    if (errno != 0 || number > max)
        fail(node, key, value + " is too large (at most " + std::to_string(max) + ")");
    return number;
}

uint64_t micros(const YAML::Node& node, const std::string& key) {
    return count(node, key, 3'600'000'000ULL);
}
uint64_t millis(const YAML::Node& node, const std::string& key) {
    return count(node, key, 3'600'000ULL) * 1000;
}

std::string choice(const YAML::Node& node, const std::string& key,
                   std::initializer_list<const char*> allowed) {
    std::string value = node.IsScalar() ? node.Scalar() : "";
    std::string list;
    for (const char* a : allowed) {
        if (value == a) return value;
        list += (list.empty() ? "" : ", ") + std::string(a);
    }
    fail(node, key, "should be one of " + list + ", not '" + value + "'");
}

} // namespace deckhand::emulator::profile_values
