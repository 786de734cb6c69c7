// SPDX-License-Identifier: MIT
// printf-style texts: every diagnostic line and panel text is a printf format.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace deckhand {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// What "%02x" and "%d" make of one number, appended without a format pass:
// bytes and time code digits are written for every row and every poll step.
void appendHexByte(std::string& text, uint8_t byte);
void appendDecimal(std::string& text, unsigned value);

// The small text helpers every layer wants, written once.
// ASCII lower case (names and typed words are ASCII).
std::string lowered(std::string_view text);
// 0..15 for a hex digit of either case; -1 for any other character.
int hexDigitValue(char c);
// The names with `separator` between them: "PLAY, STOP".
std::string joined(const std::vector<std::string>& names, std::string_view separator);

} // namespace deckhand
