// SPDX-License-Identifier: MIT
// The poll periods the operator may choose, and the status bar's words for
// the period in use.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace deckhand {

// One choice: its settings key, its menu title and its period in seconds.
// 0 is the standard period: 0.2 s until a line is opened with polling on,
// 10 ms after each reply from then on. A chosen period is the cadence of the
// steps: each one starts that long after the one before it started.
struct PollPeriodChoice {
    std::string_view key;
    std::string_view title;
    double seconds;
};

inline constexpr std::array<PollPeriodChoice, 5> kPollPeriodChoices = {{
    {"standard", "Standard (10 ms After Each Reply)", 0.0},
    {"field-59.94", "One Field at 59.94 Hz (16.7 ms)", 1.001 / 60.0},
    {"field-50", "One Field at 50 Hz (20 ms)", 0.020},
    {"frame-29.97", "One Frame at 29.97 Hz (33.4 ms)", 1.001 / 30.0},
    {"frame-25", "One Frame at 25 Hz (40 ms)", 0.040},
}};

// The choice kept under `key`; the standard one for a key it does not know.
const PollPeriodChoice& pollPeriodChoice(std::string_view key);

// The status bar's text while polling: the chosen period when there is one
// (`chosenSeconds` > 0), else the timer's period after each reply.
std::string pollPeriodText(double timerSeconds, double chosenSeconds);

} // namespace deckhand
