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
    seen(record.wallClockMs, record.roundTripUs, record.source, record.sent, record.reply,
         hasOutcome(record, Outcome::Reply));
}

void ContinuityWatch::exchangedFacts(const ExchangeFacts& facts, const StatusMemory& /*before*/) {
    seen(facts.wallClockMs, facts.roundTripUs, facts.path, facts.sent, facts.reply,
         facts.outcome == ReplyOutcome::Complete && outcomeOf(facts) == Outcome::Reply);
}

void ContinuityWatch::seen(int64_t wallClockMs, uint64_t roundTripUs, std::string_view path,
                           Bytes sent, Bytes reply, bool complete) {
    if (!complete) return;
    if (const auto status = decodeStatus(reply, sent)) {
        // Bytes 1 and 2 hold play and the speed modes.
        if (status->start <= 1 && status->start + status->count >= 3)
            m_checker.setPlaying(
                playingAtOneX(status->bytes[static_cast<size_t>(1 - status->start)],
                              status->bytes[static_cast<size_t>(2 - status->start)]));
        return;
    }
    // The current time of LTC or VITC, read or interpolated.
    if (reply.size() < 6 || reply[0] != 0x74) return;
    if (reply[1] != 0x04 && reply[1] != 0x06 && reply[1] != 0x14 && reply[1] != 0x16) return;
    // Digits past 9 are no time code: neither compared nor taken as a rate.
    if (!bcdTimeDigits(reply[2], reply[3], reply[4], reply[5])) {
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
    record.origin = "poll";
    record.command = "Time code continuity";
    record.outcome = continuityKindName(event->kind);
    record.decoded = continuityEventText(*event, m_checker.rate());
    record.timecode = timecodeString(tc, m_checker.rate());
    m_handler(record);
}

} // namespace deckhand
