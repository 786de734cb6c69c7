// SPDX-License-Identifier: MIT
// Time code continuity at play speed.
#include "protocol/continuity.h"

#include <cmath>
#include <cstdio>

namespace deckhand {

bool playingAtOneX(uint8_t statusByte1, uint8_t statusByte2) {
    constexpr uint8_t kPlay = 0x01;
    constexpr uint8_t kStillVarJogShuttle = 0x02 | 0x08 | 0x10 | 0x20;
    return (statusByte1 & kPlay) != 0 && (statusByte2 & kStillVarJogShuttle) == 0;
}

const char* continuityKindName(ContinuityKind kind) {
    switch (kind) {
    case ContinuityKind::Repeat: return "repeat";
    case ContinuityKind::Skip: return "skip";
    case ContinuityKind::Backward: return "backward jump";
    }
    return "skip";
}

std::string continuityEventText(const ContinuityEvent& event, FrameRate rate) {
    char tail[96];
    std::snprintf(tail, sizeof tail, " (%lld frames in %.1f frames' time)",
                  static_cast<long long>(event.advanced), event.expected);
    return std::string(continuityKindName(event.kind)) + ": " +
           timecodeString(event.previous, rate) + " -> " + timecodeString(event.current, rate) +
           tail;
}

void ContinuityChecker::setRate(FrameRate rate) {
    if (rate != m_rate) m_last.reset();
    m_rate = rate;
}

void ContinuityChecker::setPlaying(bool playing) {
    if (!playing) m_last.reset();
    m_playing = playing;
}

std::optional<ContinuityEvent> ContinuityChecker::read(const Timecode& tc, uint64_t sentUs,
                                                       uint64_t receivedUs) {
    if (receivedUs < sentUs) receivedUs = sentUs;
    const Reading now{tc, (static_cast<double>(sentUs) + static_cast<double>(receivedUs)) / 2.0,
                      static_cast<double>(receivedUs - sentUs) / 2.0};
    if (!m_playing) {
        m_last.reset();
        return std::nullopt;
    }
    const std::optional<Reading> last = m_last;
    m_last = now;
    if (!last) return std::nullopt;

    ++m_comparisons;
    const double frameUs = frameDurationUs(m_rate);
    const double expected = (now.midUs - last->midUs) / frameUs;
    const double unknown = (now.halfWidthUs + last->halfWidthUs) / frameUs;
    const int64_t advanced = frameDistance(last->tc, tc, m_rate);
    if (std::fabs(static_cast<double>(advanced) - expected) < 1.0 + unknown) return std::nullopt;

    ContinuityEvent event;
    event.previous = last->tc;
    event.current = tc;
    event.advanced = advanced;
    event.expected = expected;
    event.atUs = receivedUs;
    if (advanced < 0) {
        event.kind = ContinuityKind::Backward;
        ++m_backward;
    } else if (static_cast<double>(advanced) < expected) {
        event.kind = ContinuityKind::Repeat;
        ++m_repeats;
    } else {
        event.kind = ContinuityKind::Skip;
        ++m_skips;
    }
    return event;
}

void ContinuityChecker::reset() {
    m_last.reset();
    m_comparisons = m_repeats = m_skips = m_backward = m_notBcd = 0;
}

} // namespace deckhand

namespace deckhand {

const char* transportModeName(uint8_t statusByte1, uint8_t statusByte2) {
    if ((statusByte1 & 0x10) != 0) return "eject";
    if ((statusByte1 & 0x02) != 0) return "record";
    if ((statusByte2 & 0x20) != 0) return "shuttle";
    if ((statusByte2 & 0x10) != 0) return "jog";
    if ((statusByte2 & 0x08) != 0) return "var";
    if ((statusByte1 & 0x04) != 0) return "fast forward";
    if ((statusByte1 & 0x08) != 0) return "rewind";
    if ((statusByte2 & 0x02) != 0) return "still";
    if ((statusByte1 & 0x01) != 0) return "play";
    if ((statusByte1 & 0x20) != 0) return "stop";
    return "none";
}

} // namespace deckhand
