// SPDX-License-Identifier: MIT
// watch's continuity check and change-only timeline.
#include "cli/watch_timeline.h"

#include "app/exchange_record.h"
#include "protocol/bit_names.h"
#include "protocol/messages.h"

#include <nlohmann/json.hpp>

namespace deckhand::cli {
namespace {

std::string dumpedLine(const nlohmann::json& object) {
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

std::vector<uint8_t> watchStatusRequest(bool shortRequest) {
    std::vector<uint8_t> message = {0x61, 0x20, static_cast<uint8_t>(shortRequest ? 0x03 : 0x0A)};
    message.push_back(checksum(message));
    return message;
}

WatchTimeline::WatchTimeline(WatchTimelineOptions options, std::ostream& out)
    : m_options(options), m_out(out), m_checker(options.rate.value_or(FrameRate::Fps25)),
      m_rateKnown(options.rate.has_value()) {}

void WatchTimeline::timecodeRead(const Exchange& exchange, uint64_t sentUs, uint64_t receivedUs) {
    const auto& reply = exchange.record.reply;
    const auto* time = std::get_if<TimecodeReport>(&exchange.report);
    if (time == nullptr || reply.size() < 6) return;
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
    if (!m_firstTc) m_firstTc = tc;
    m_lastTc = tc;
    const auto event = m_checker.read(tc, sentUs, receivedUs);
    if (!event) return;
    ++m_eventsSince;
    const FrameRate rate = m_checker.rate();
    if (m_options.json) {
        m_out << dumpedLine({{"time", isoTimeText(exchange.record.wallClockMs)},
                             {"event", "continuity"},
                             {"kind", continuityKindName(event->kind)},
                             {"from", timecodeString(event->previous, rate)},
                             {"to", timecodeString(event->current, rate)},
                             {"advanced_frames", event->advanced},
                             {"expected_frames", event->expected},
                             {"rate", frameRateName(rate)}})
              << '\n';
    } else {
        m_out << isoTimeText(exchange.record.wallClockMs) << " continuity "
              << continuityEventText(*event, rate) << '\n';
    }
}

void WatchTimeline::statusRead(const Exchange& exchange) {
    const auto* status = std::get_if<StatusReport>(&exchange.report);
    if (status == nullptr || status->start != 0 || status->count < 3) {
        if (exchange.reply.outcome == ReplyOutcome::Complete || !exchange.record.reply.empty())
            m_shortStatus = true;
        return;
    }
    const int count = std::min(status->count, 10);
    std::array<uint8_t, 10> bytes{};
    for (int i = 0; i < count; ++i)
        bytes[static_cast<size_t>(i)] = status->bytes[static_cast<size_t>(i)];
    m_checker.setPlaying(playingAtOneX(bytes[1], bytes[2]));
    const char* mode = transportModeName(bytes[1], bytes[2]);

    std::vector<std::string> set;
    std::vector<std::string> cleared;
    if (m_haveStatus) {
        const int both = std::min(count, m_statusCount);
        for (int i = 0; i < both; ++i) {
            const unsigned now = bytes[static_cast<size_t>(i)];
            const unsigned flipped = m_status[static_cast<size_t>(i)] ^ now;
            for (int bit = 0; bit < 8; ++bit) {
                if (((flipped >> bit) & 1U) == 0) continue;
                if (((now >> bit) & 1U) != 0)
                    set.push_back(statusBitName(i, bit));
                else
                    cleared.push_back(statusBitName(i, bit));
            }
        }
    }
    const bool changed = !m_haveStatus || !set.empty() || !cleared.empty() || mode != m_mode;
    if (changed) {
        if (m_options.changes && m_haveStatus)
            writeChange(exchange.record.wallClockMs, mode, false);
        m_set = std::move(set);
        m_cleared = std::move(cleared);
        if (!m_haveStatus) {
            for (int i = 0; i < count; ++i)
                for (int bit = 0; bit < 8; ++bit)
                    if ((bytes[static_cast<size_t>(i)] >> bit & 1U) != 0)
                        m_set.push_back(statusBitName(i, bit));
        }
        m_mode = mode;
        m_sinceMs = exchange.record.wallClockMs;
        m_firstTc = m_lastTc;
        m_eventsSince = 0;
    }
    m_haveStatus = true;
    m_status = bytes;
    m_statusCount = count;
}

void WatchTimeline::finish(int64_t wallClockMs) {
    if (m_options.changes && m_haveStatus) writeChange(wallClockMs, "", true);
}

// One row for the state that just ended: its mode, the bits that brought it,
// how long it lasted and the time codes read during it.
void WatchTimeline::writeChange(int64_t wallClockMs, const char* next, bool ending) {
    ++m_rows;
    const FrameRate rate = m_checker.rate();
    const std::string from = m_firstTc ? timecodeString(*m_firstTc, rate) : std::string();
    const std::string to = m_lastTc ? timecodeString(*m_lastTc, rate) : std::string();
    const double seconds = static_cast<double>(wallClockMs - m_sinceMs) / 1000.0;
    if (m_options.json) {
        nlohmann::json row = {{"time", isoTimeText(m_sinceMs)},
                              {"until", isoTimeText(wallClockMs)},
                              {"seconds", seconds},
                              {"mode", m_mode},
                              {"set", m_set},
                              {"cleared", m_cleared},
                              {"from", from},
                              {"to", to},
                              {"continuity_events", m_eventsSince}};
        if (!ending) row["next_mode"] = next;
        m_out << dumpedLine(row) << '\n';
    } else {
        std::string bits;
        for (const auto& name : m_set)
            bits += " +" + name;
        for (const auto& name : m_cleared)
            bits += " -" + name;
        char duration[32];
        std::snprintf(duration, sizeof duration, "%.3f s", seconds);
        m_out << isoTimeText(m_sinceMs) << ' ' << (from.empty() ? "--:--:--:--" : from) << " - "
              << (to.empty() ? "--:--:--:--" : to) << "  " << m_mode << " for " << duration;
        if (m_eventsSince > 0) m_out << "  continuity events: " << m_eventsSince;
        if (!bits.empty())
            m_out << " "
                  << "  bits:" << bits;
        m_out << '\n';
    }
    m_out.flush();
}

} // namespace deckhand::cli
