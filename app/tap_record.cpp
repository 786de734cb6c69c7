// SPDX-License-Identifier: MIT
// A watched line's event as a record.
#include "app/tap_record.h"

namespace deckhand {

namespace {

RecordOutcome tapOutcome(MonitorEvent::Kind kind) {
    switch (kind) {
    case MonitorEvent::Kind::Stray: return TapEvent::Stray;
    case MonitorEvent::Kind::LineError: return TapEvent::LineError;
    case MonitorEvent::Kind::PortGone: return TapEvent::PortGone;
    case MonitorEvent::Kind::Exchange:
    case MonitorEvent::Kind::Command:
    case MonitorEvent::Kind::Reply: break;
    }
    return {};
}

} // namespace

bool isMessageEvent(const MonitorEvent& event) {
    return event.kind == MonitorEvent::Kind::Exchange ||
           event.kind == MonitorEvent::Kind::Command || event.kind == MonitorEvent::Kind::Reply;
}

ExchangeRecord tapRecord(const MonitorEvent& event, std::string_view source,
                         int64_t wallClockAtZeroMs) {
    if (isMessageEvent(event)) return event.record;
    ExchangeRecord record;
    record.wallClockMs = wallClockAtZeroMs + static_cast<int64_t>(event.stampUs / 1000);
    record.source = std::string(source);
    record.origin = RecordOrigin::Tap;
    record.outcome = tapOutcome(event.kind);
    record.decoded = event.note;
    return record;
}

} // namespace deckhand
