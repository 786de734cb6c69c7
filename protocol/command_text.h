// SPDX-License-Identifier: MIT
// Text rules the command set's files share: hex digits, lower case, the signed speed names.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace deckhand::command_text {

// 0-15 for a hex digit, -1 for anything else.
inline int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string lowerCase(std::string_view text);

// Names whose signed speed picks the forward or the reverse row.
struct SignedName {
    std::string_view name;
    std::string_view forward;
    std::string_view reverse;
};

inline constexpr std::array kSignedNames = {
    SignedName{"shuttle", "shuttle-forward", "shuttle-reverse"},
    SignedName{"jog", "jog-forward", "jog-reverse"},
    SignedName{"var", "var-forward", "var-reverse"},
};

} // namespace deckhand::command_text
