// SPDX-License-Identifier: MIT
// Text made safe for XML and HTML documents (reports, SVG, JUnit).
#pragma once

#include <string>
#include <string_view>

namespace deckhand {

// `text` with & < > " ' as entities, a byte that is not UTF-8 as U+FFFD,
// U+FFFE/U+FFFF and control characters other than tab and line ends as '?'.
std::string xmlEscaped(std::string_view text);

} // namespace deckhand
