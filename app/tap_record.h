// SPDX-License-Identifier: MIT
// The one record a watched line's event is written as, by deckhand-cli's
// monitor and by the window's Watch a Line.
#pragma once

#include "app/exchange_record.h"
#include "app/line_monitor.h"

#include <cstdint>
#include <string_view>

namespace deckhand {

// Whether the event is a heard message (an exchange, a command or a reply
// alone), which carries a record of its own.
bool isMessageEvent(const MonitorEvent& event);

// A heard message's own record; for another event (stray bytes, a line
// error, a port gone) its time from the monitor's clock, the line's source,
// origin tap, its kind as the outcome and its note as the meaning.
ExchangeRecord tapRecord(const MonitorEvent& event, std::string_view source,
                         int64_t wallClockAtZeroMs);

} // namespace deckhand
