// SPDX-License-Identifier: MIT
// The poll period's choices and its words.
#include "app/poll_period.h"

#include "protocol/format.h"

#include <cmath>

namespace deckhand {

const PollPeriodChoice& pollPeriodChoice(std::string_view key) {
    for (const PollPeriodChoice& choice : kPollPeriodChoices)
        if (choice.key == key) return choice;
    return kPollPeriodChoices.front();
}

namespace {

// Milliseconds to a tenth, without a trailing ".0": 10, 16.7, 200.
std::string milliseconds(double seconds) {
    const double tenths = std::round(seconds * 10000.0);
    if (std::fmod(tenths, 10.0) == 0) return format("%.0f ms", tenths / 10.0);
    return format("%.1f ms", tenths / 10.0);
}

} // namespace

std::string pollPeriodText(double timerSeconds, double chosenSeconds) {
    if (chosenSeconds > 0) return "Polling every " + milliseconds(chosenSeconds);
    return "Polling " + milliseconds(timerSeconds) + " after each reply";
}

} // namespace deckhand
