// SPDX-License-Identifier: MIT
// The signed speed names the command set's files share (hex digits and
// lower case are protocol/format.h's).
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace deckhand::command_text {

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
