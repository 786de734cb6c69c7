// SPDX-License-Identifier: MIT
// Time code continuity: while the deck plays at 1x, each time code read must
// have moved on by the frames that passed in real time, within one frame.
#pragma once

#include "protocol/timecode.h"

#include <cstdint>
#include <optional>
#include <string>

namespace deckhand {

// Play or record at 1x, from status bytes 1 and 2: play set, and none of
// still, var, jog or shuttle.
bool playingAtOneX(uint8_t statusByte1, uint8_t statusByte2);

enum class ContinuityKind { Repeat, Skip, Backward };

// "repeat", "skip", "backward jump".
const char* continuityKindName(ContinuityKind kind);

struct ContinuityEvent {
    ContinuityKind kind = ContinuityKind::Skip;
    Timecode previous;
    Timecode current;
    int64_t advanced = 0;  // frames the time code moved
    double expected = 0.0; // frames that passed in real time
    uint64_t atUs = 0;     // when the second read was made
};

// "skip: 00:00:59:29 -> 00:01:00:05 (6 frames in 1.0 frame's time)".
std::string continuityEventText(const ContinuityEvent& event, FrameRate rate);

class ContinuityChecker {
public:
    explicit ContinuityChecker(FrameRate rate = FrameRate::Fps25) : m_rate(rate) {}

    FrameRate rate() const { return m_rate; }
    // A new rate forgets the last read, as its frame number meant another thing.
    void setRate(FrameRate rate);

    // What the status bits said last. Reads are only compared while playing;
    // leaving play forgets the last read.
    void setPlaying(bool playing);
    bool playing() const { return m_playing; }

    // A time code read: the request left at `sentUs`, the reply was in at
    // `receivedUs` (one clock, microseconds). The deck took its reading
    // somewhere in between, so the tolerance grows by what the round trips
    // leave unknown. An event when the advance is off by more than that.
    std::optional<ContinuityEvent> read(const Timecode& tc, uint64_t sentUs, uint64_t receivedUs);

    // A time read whose digits are not all decimal (bcdTimeDigits): no time
    // code, so it is counted and never compared; the last read stays.
    void notBcd() { ++m_notBcd; }

    // Forgets the last read and the counts.
    void reset();

    int64_t comparisons() const { return m_comparisons; }
    int64_t repeats() const { return m_repeats; }
    int64_t skips() const { return m_skips; }
    int64_t backwardJumps() const { return m_backward; }
    int64_t events() const { return m_repeats + m_skips + m_backward; }
    int64_t notBcdReads() const { return m_notBcd; }

private:
    struct Reading {
        Timecode tc;
        double midUs = 0.0;
        double halfWidthUs = 0.0;
    };

    FrameRate m_rate;
    bool m_playing = false;
    std::optional<Reading> m_last;
    int64_t m_comparisons = 0;
    int64_t m_repeats = 0;
    int64_t m_skips = 0;
    int64_t m_backward = 0;
    int64_t m_notBcd = 0;
};

} // namespace deckhand

namespace deckhand {

// The transport mode in a word from status bytes 1 and 2: "eject", "record",
// "shuttle", "jog", "var", "fast forward", "rewind", "still", "play", "stop",
// or "none" when no mode bit is set.
const char* transportModeName(uint8_t statusByte1, uint8_t statusByte2);

} // namespace deckhand
