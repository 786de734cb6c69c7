// SPDX-License-Identifier: MIT
// printf-style texts: every diagnostic line and panel text is a printf format.
#pragma once

#include <cstdint>
#include <string>

namespace deckhand {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// What "%02x" and "%d" make of one number, appended without a format pass:
// bytes and time code digits are written for every row and every poll step.
void appendHexByte(std::string& text, uint8_t byte);
void appendDecimal(std::string& text, unsigned value);

} // namespace deckhand
