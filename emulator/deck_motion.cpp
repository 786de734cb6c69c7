// SPDX-License-Identifier: MIT
// The emulated tape: its motion, cueing, time code (drop-frame too) and the status block.
#include "emulator/deck.h"

#include "emulator/deck_internal.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace deckhand::emulator {

using detail::isRunning;
using detail::kDayUs;
using detail::kPlaySpeedData;
using detail::kPpm;
using detail::kWindSpeedData;
using detail::wrapped;

void Deck::cueTo(int64_t targetUs, uint64_t nowUs) {
    const int64_t from = tapeUsAt(nowUs);
    const bool reverse = targetUs < from;
    const int64_t speed = std::max(1, m_options.cueSpeed);
    setTransport(Transport::Cueing, nowUs, (reverse ? -speed : speed) * kPpm);
    m_speedData = kWindSpeedData;
    m_reverse = reverse;
    m_standby = true; // a cued tape waits in still
    m_cueFromUs = from;
    m_cueToUs = targetUs;
    const auto distance = static_cast<uint64_t>(std::llabs(targetUs - from));
    m_cueEndUs =
        m_sinceUs + (distance + static_cast<uint64_t>(speed) - 1) / static_cast<uint64_t>(speed);
}

void Deck::setTransport(Transport transport, uint64_t nowUs, std::optional<int64_t> speedPpm) {
    m_tapeUs = tapeUsAt(nowUs);
    m_sinceUs = std::max(m_sinceUs, nowUs);
    // Play after record (or play again) keeps the servo locked.
    if (!(isRunning(m_transport) && isRunning(transport))) m_servoFromUs = m_sinceUs;
    m_transport = transport;

    int64_t speed = 0;
    m_speedData = 0;
    switch (transport) {
    case Transport::Playing:
    case Transport::Recording:
        speed = kPpm;
        m_speedData = kPlaySpeedData;
        break;
    case Transport::FastForward:
        speed = kWindSpeed * kPpm;
        m_speedData = kWindSpeedData;
        break;
    case Transport::Rewinding:
        speed = -kWindSpeed * kPpm;
        m_speedData = kWindSpeedData;
        break;
    default: break;
    }
    m_speedPpm = speedPpm.value_or(speed);
}

int64_t Deck::tapeUsAt(uint64_t nowUs) const {
    // A clock reading older than the last change leaves the tape where it was.
    const uint64_t elapsed = nowUs > m_sinceUs ? nowUs - m_sinceUs : 0;
    if (m_transport == Transport::Cueing) {
        const int64_t distance = std::llabs(m_cueToUs - m_cueFromUs);
        const int64_t moved = nowUs >= m_cueEndUs
                                  ? distance
                                  : std::min(distance, static_cast<int64_t>(elapsed) *
                                                           std::max(1, m_options.cueSpeed));
        return m_cueToUs >= m_cueFromUs ? m_cueFromUs + moved : m_cueFromUs - moved;
    }
    // Whole seconds of clock are taken modulo a count after which any speed
    // in millionths has moved the tape a whole number of days, so the product
    // stays in range however long the deck has run.
    constexpr uint64_t kSecondsPerCycle = 86'400ULL * 1'000'000ULL;
    const auto seconds = static_cast<int64_t>(elapsed / 1'000'000 % kSecondsPerCycle);
    const auto rest = static_cast<int64_t>(elapsed % 1'000'000);
    const int64_t moved = seconds * m_speedPpm % kDayUs + rest * m_speedPpm / kPpm;
    return wrapped(m_tapeUs + moved);
}

Transport Deck::transport(uint64_t nowUs) const {
    if (m_change && nowUs >= m_change->atUs) return m_change->transport;
    if (m_transport == Transport::Cueing && nowUs >= m_cueEndUs) return Transport::Stopped;
    return m_transport;
}

// Drop-frame counting skips labels 00 and 01 at the start of every minute
// but each tenth: 17982 frames every ten minutes, 1798 in a minute after the
// first. A label here is the frame number the hh:mm:ss:ff fields spell at 30.
int64_t Deck::labelToCount(int64_t label) const {
    if (!dropFrame()) return label;
    const int64_t minutes = label / (int64_t{30} * 60);
    return label - 2 * (minutes - minutes / 10);
}

int64_t Deck::countToLabel(int64_t count) const {
    if (!dropFrame()) return count;
    const int64_t tens = count / 17982;
    const int64_t rest = count % 17982;
    return count + 18 * tens + (rest < 2 ? 0 : 2 * ((rest - 2) / 1798));
}

int64_t Deck::frameToUs(int64_t frames) const {
    // 29.97 fps: a frame lasts 1001/30000 s.
    const int64_t den = dropFrame() ? 1001 : 1000;
    const int64_t num = fps() * int64_t{1000};
    return (frames * den * 1'000'000 + num - 1) / num;
}

int64_t Deck::timecodeToUs(const Timecode& tc) const {
    return frameToUs(
        labelToCount(((tc.hours * 60LL + tc.minutes) * 60 + tc.seconds) * fps() + tc.frames));
}

Timecode Deck::usToTimecode(int64_t tapeUs) const {
    const int64_t rate = fps();
    const int64_t den = dropFrame() ? 1001 : 1000;
    const int64_t frames = countToLabel(tapeUs * rate * 1000 / (den * 1'000'000)) % (rate * 86'400);
    Timecode tc;
    tc.frames = static_cast<int>(frames % rate);
    tc.seconds = static_cast<int>(frames / rate % 60);
    tc.minutes = static_cast<int>(frames / (rate * 60) % 60);
    tc.hours = static_cast<int>(frames / (rate * 3600) % 24);
    return tc;
}

Timecode Deck::timecode(uint64_t nowUs) const {
    return usToTimecode(tapeUsAt(nowUs));
}

uint8_t Deck::statusByte(int index, uint64_t nowUs) const {
    if (index < 0 || index >= 16) return 0;
    std::array<uint8_t, 16> status{};
    const Transport now = transport(nowUs);

    // Byte 0: bit 0 LOCAL, bit 5 cassette out. Byte 1: play 0x01, record
    // 0x02, fast forward 0x04, rewind 0x08, eject 0x10, stop 0x20, standby
    // 0x80. Byte 2: cue up complete 0x01, still 0x02, direction (reverse)
    // 0x04, var 0x08, jog 0x10, shuttle 0x20, servo lock 0x80. Byte 3: in
    // point set 0x01, out point set 0x02, auto mode 0x80. Byte 4: full EE on
    // 0x40.
    if (m_options.local) status[0] |= 0x01;
    switch (now) {
    case Transport::Stopped: status[1] = 0x20; break;
    case Transport::Playing: status[1] = 0x01; break;
    case Transport::Recording: status[1] = 0x03; break;
    case Transport::FastForward: status[1] = 0x04; break;
    case Transport::Rewinding: status[1] = 0x08; break;
    case Transport::Ejected:
        status[0] |= 0x20;
        status[1] = 0x30;
        break;
    case Transport::Jogging: status[2] = 0x10; break;
    case Transport::Varying: status[2] = 0x08; break;
    case Transport::Shuttling: status[2] = 0x20; break;
    case Transport::Cueing: status[1] = m_cueToUs >= m_cueFromUs ? 0x04 : 0x08; break;
    }
    const bool parked = m_transport == Transport::Cueing && now == Transport::Stopped;
    if (now == Transport::Stopped && m_standby) {
        status[1] |= 0x80;
        status[2] |= 0x02;
    }
    if (m_speedPpm == 0 &&
        (now == Transport::Jogging || now == Transport::Varying || now == Transport::Shuttling))
        status[2] |= 0x02;
    if (parked || m_options.cueUpAlways) status[2] |= 0x01;
    if (m_options.recordInhibit) status[8] |= 0x01;
    if (m_reverse) status[2] |= 0x04;
    if (m_options.allCommands && isRunning(now) && nowUs >= m_servoFromUs + kServoLockUs)
        status[2] |= 0x80;
    if (m_inPoint) status[3] |= 0x01;
    if (m_outPoint) status[3] |= 0x02;
    if (m_autoMode) status[3] |= 0x80;
    if (m_fullEe) status[4] |= 0x40;
    return status[static_cast<size_t>(index)];
}

} // namespace deckhand::emulator
