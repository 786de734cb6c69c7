// SPDX-License-Identifier: MIT
// printf-style texts: every diagnostic line and panel text is a printf format.
#pragma once

#include <string>

namespace deckhand {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

} // namespace deckhand
