// SPDX-License-Identifier: MIT
// What watch makes of its reads beside the time code rows: the time code's
// continuity at play speed, and the change-only timeline (--changes).
#pragma once

#include "cli/line_session.h"
#include "protocol/continuity.h"
#include "protocol/timecode.h"

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace deckhand::cli {

struct WatchTimelineOptions {
    bool changes = false; // one row per status change instead of one per read
    bool json = false;    // JSON Lines instead of text
    // The frame rate for the continuity check; nothing takes it from the deck:
    // 29.97 drop-frame when the time code carries the drop-frame flag, 30 once
    // a frame number past 24 is seen, else 25.
    std::optional<FrameRate> rate;
};

// The status request watch makes after each time code read: bytes 0 to 9,
// or 0 to 2 once a deck has not answered that with as many bytes.
std::vector<uint8_t> watchStatusRequest(bool shortRequest);

class WatchTimeline {
public:
    WatchTimeline(WatchTimelineOptions options, std::ostream& out);

    // A time code read, the request sent at `sentUs` and the reply in at
    // `receivedUs` (steady clock). Continuity events are written at once.
    void timecodeRead(const Exchange& exchange, uint64_t sentUs, uint64_t receivedUs);
    // A status read. With --changes, a changed bit or mode writes a row.
    void statusRead(const Exchange& exchange);
    // True once a status request of bytes 0 to 9 was not answered in full:
    // ask for 0 to 2 from then on.
    bool wantsShortStatus() const { return m_shortStatus; }
    // The end of the watch: with --changes, the row for the time code range
    // since the last change.
    void finish(int64_t wallClockMs);

    const ContinuityChecker& continuity() const { return m_checker; }

private:
    void writeChange(int64_t wallClockMs, const char* mode, bool ending);

    WatchTimelineOptions m_options;
    std::ostream& m_out;
    ContinuityChecker m_checker;
    bool m_shortStatus = false;
    bool m_rateKnown = false;

    // The state since the last change: its status bytes, mode and time codes.
    bool m_haveStatus = false;
    std::array<uint8_t, 10> m_status{};
    int m_statusCount = 0;
    std::string m_mode;
    std::optional<Timecode> m_firstTc;
    std::optional<Timecode> m_lastTc;
    int64_t m_sinceMs = 0;
    int64_t m_eventsSince = 0;
    std::vector<std::string> m_set;
    std::vector<std::string> m_cleared;
};

} // namespace deckhand::cli
