// SPDX-License-Identifier: MIT
// Time code continuity over the controller's exchanges.
#include "app/continuity_watch.h"

#include "protocol/decode.h"

namespace deckhand {

ContinuityWatch::ContinuityWatch(std::optional<FrameRate> rate)
    : m_checker(rate.value_or(FrameRate::Fps25)), m_rateKnown(rate.has_value()) {}

void ContinuityWatch::setRate(std::optional<FrameRate> rate) {
    m_rateKnown = rate.has_value();
    m_checker.setRate(rate.value_or(FrameRate::Fps25));
}

void ContinuityWatch::reset() {
    m_checker.reset();
}

void ContinuityWatch::exchanged(const ExchangeRecord& record) {
    if (record.outcome != Outcome::Reply) return;
    const ReplyReading reading = readReply(record.sent, record.reply, true);
    seen(record.wallClockMs, record.roundTripUs, record.source, reading, record.reply);
}

void ContinuityWatch::exchangedFacts(const ExchangeFacts& facts, const StatusMemory& /*before*/) {
    if (facts.outcome != ReplyOutcome::Complete) return;
    std::optional<ReplyReading> own;
    const ReplyReading& reading = readingOf(facts, own);
    if (outcomeOf(facts, reading) != Outcome::Reply) return;
    seen(facts.wallClockMs, facts.roundTripUs, facts.path, reading, facts.reply);
}

void ContinuityWatch::seen(int64_t wallClockMs, uint64_t roundTripUs, std::string_view path,
                           const ReplyReading& reading, Bytes reply) {
    if (const auto* status = std::get_if<StatusReport>(&reading.report)) {
        // Bytes 1 and 2 hold play and the speed modes.
        if (status->start <= 1 && status->start + status->count >= 3)
            m_checker.setPlaying(
                playingAtOneX(status->bytes[static_cast<size_t>(1 - status->start)],
                              status->bytes[static_cast<size_t>(2 - status->start)]));
        return;
    }
    // The tape's current time, LTC or VITC, read or interpolated.
    const auto* time = std::get_if<TimecodeReport>(&reading.report);
    if (time == nullptr || reply[0] != 0x74) return;
    const TimeSource* source = timeSource(time->kind);
    if (source == nullptr || !source->tapeTime) return;
    // Digits past 9 are no time code: neither compared nor taken as a rate.
    if (time->notBcd) {
        m_checker.notBcd();
        return;
    }
    const Timecode tc = timecodeFromBcd(reply[2], reply[3], reply[4], reply[5]);
    if (!m_rateKnown) {
        if (dropFrameFlag(reply[2])) {
            m_checker.setRate(FrameRate::Fps2997Drop);
            m_rateKnown = true;
        } else if (tc.frames >= 25) {
            m_checker.setRate(FrameRate::Fps30);
        }
    }
    const auto sentUs = static_cast<uint64_t>(wallClockMs) * 1000;
    const auto event = m_checker.read(tc, sentUs, sentUs + roundTripUs);
    if (!event || !m_handler) return;
    ExchangeRecord record;
    record.wallClockMs = wallClockMs;
    record.source = std::string(path);
    record.origin = RecordOrigin::Poll;
    record.command = "Time code continuity";
    record.outcome = event->kind;
    record.decoded = continuityEventText(*event, m_checker.rate());
    record.timecode = timecodeString(tc, m_checker.rate());
    m_handler(record);
}

} // namespace deckhand
