// SPDX-License-Identifier: MIT
// The exchange log's ring of compact rows and its statistics tally.
#include "app/exchange_log.h"

#include <algorithm>
#include <iterator>
#include <limits>

namespace deckhand {

namespace {

bool hasRoundTrip(RowKind kind) {
    return kind && answered(*kind);
}

// Only the window's own exchanges are kept as compact rows.
bool compactOrigin(RecordOrigin origin) {
    return origin == RecordOrigin::Click || origin == RecordOrigin::Poll;
}

} // namespace

uint8_t tapTally(const ExchangeRecord& record) {
    if (record.origin != RecordOrigin::Tap) return 0;
    uint8_t bits = kTapRow;
    if (!record.sent.empty() || !record.reply.empty()) bits |= kTapMessage;
    if (record.sent.empty() != record.reply.empty()) bits |= kTapUnpaired;
    if (record.outcome == TapEvent::LineError || record.outcome == TapEvent::Stray)
        bits |= kTapLineError;
    return bits;
}

void StatisticsTally::add(RowKind kind, bool overBudget, uint64_t roundTripUs, uint8_t tap) {
    if ((tap & kTapRow) != 0) ++m_tapRows;
    if ((tap & kTapUnpaired) != 0) ++m_unpaired;
    if ((tap & kTapLineError) != 0) ++m_lineErrors;
    if ((tap & kTapRow) != 0 && (tap & kTapMessage) == 0) return;
    ++m_exchanges;
    if (kind == Outcome::NoReply) ++m_noReply;
    if (kind == Outcome::Nak) ++m_naks;
    if (overBudget) ++m_overBudget;
    if (!hasRoundTrip(kind)) return;
    ++m_trips;
    if (roundTripUs >= kFineUs) {
        m_coarse.insert(roundTripUs);
        return;
    }
    if (m_fine.empty()) m_fine.assign(kFineUs, 0);
    ++m_fine[roundTripUs];
}

void StatisticsTally::remove(RowKind kind, bool overBudget, uint64_t roundTripUs, uint8_t tap) {
    if ((tap & kTapRow) != 0) --m_tapRows;
    if ((tap & kTapUnpaired) != 0) --m_unpaired;
    if ((tap & kTapLineError) != 0) --m_lineErrors;
    if ((tap & kTapRow) != 0 && (tap & kTapMessage) == 0) return;
    --m_exchanges;
    if (kind == Outcome::NoReply) --m_noReply;
    if (kind == Outcome::Nak) --m_naks;
    if (overBudget) --m_overBudget;
    if (!hasRoundTrip(kind)) return;
    --m_trips;
    if (roundTripUs >= kFineUs) {
        if (auto at = m_coarse.find(roundTripUs); at != m_coarse.end()) m_coarse.erase(at);
        return;
    }
    if (!m_fine.empty() && m_fine[roundTripUs] > 0) --m_fine[roundTripUs];
}

void StatisticsTally::clear() {
    m_exchanges = m_noReply = m_naks = m_overBudget = 0;
    m_tapRows = m_unpaired = m_lineErrors = 0;
    m_trips = 0;
    m_fine.clear();
    m_coarse.clear();
}

ExchangeStatistics StatisticsTally::statistics() const {
    ExchangeStatistics s;
    s.exchanges = m_exchanges;
    s.noReply = m_noReply;
    s.naks = m_naks;
    s.overBudget = m_overBudget;
    s.tapRows = m_tapRows;
    s.unpaired = m_unpaired;
    s.lineErrors = m_lineErrors;
    if (m_trips == 0) return s;
    const size_t fineTrips = m_trips - m_coarse.size();
    // The lower median for an even count: a round trip that happened.
    const size_t middle = (m_trips - 1) / 2;
    size_t seen = 0;
    for (uint64_t us = 0; us < m_fine.size() && seen < fineTrips; ++us) {
        const uint32_t count = m_fine[us];
        if (count == 0) continue;
        if (!s.minUs) s.minUs = us;
        if (!s.medianUs && middle < seen + count) s.medianUs = us;
        seen += count;
        s.maxUs = us;
    }
    if (m_coarse.empty()) return s;
    if (!s.minUs) s.minUs = *m_coarse.begin();
    if (!s.medianUs)
        s.medianUs = *std::next(m_coarse.begin(), static_cast<std::ptrdiff_t>(middle - fineTrips));
    s.maxUs = *m_coarse.rbegin();
    return s;
}

std::optional<uint16_t> ExchangeRing::pathIndex(std::string_view path) {
    if (m_lastPath < m_paths.size() && m_paths[m_lastPath] == path) return m_lastPath;
    for (size_t i = 0; i < m_paths.size(); ++i)
        if (m_paths[i] == path) return m_lastPath = static_cast<uint16_t>(i);
    if (m_paths.size() >= std::numeric_limits<uint16_t>::max()) return std::nullopt;
    m_paths.emplace_back(path);
    return m_lastPath = static_cast<uint16_t>(m_paths.size() - 1);
}

void ExchangeRing::pushRow(LogRow&& row) {
    if (m_tallied) m_tally.add(row.kind, row.overBudget, row.roundTripUs, row.tap);
    m_rows.push_back(std::move(row));
}

void ExchangeRing::push(const ExchangeFacts& facts, const StatusMemory& before) {
    LogRow row;
    row.origin = facts.origin;
    const auto path = pathIndex(facts.path);
    if (!compactOrigin(row.origin) || !path || facts.sent.size() > LogRow::kMaxBytes ||
        facts.reply.size() > LogRow::kMaxBytes || facts.expected < 0 ||
        facts.expected > std::numeric_limits<uint8_t>::max()) {
        // Facts a compact row cannot hold are kept as their record.
        StatusMemory status = before;
        push(ExchangeDescriber::describeWith(facts, status));
        return;
    }
    row.wallClockMs = facts.wallClockMs;
    row.roundTripUs = facts.roundTripUs;
    row.path = *path;
    row.kind = outcomeOf(facts);
    row.outcome = facts.outcome;
    row.writeFailed = facts.writeFailed;
    row.lineLost = facts.lineLost;
    row.cancelled = facts.cancelled;
    // As the describer rules: only a reply that came can be late.
    row.overBudget = !facts.reply.empty() && facts.roundTripUs > kReplyBudgetUs;
    row.expected = static_cast<uint8_t>(facts.expected);
    row.sentLength = static_cast<uint8_t>(facts.sent.size());
    row.replyLength = static_cast<uint8_t>(facts.reply.size());
    std::copy(facts.sent.begin(), facts.sent.end(), row.sent.begin());
    std::copy(facts.reply.begin(), facts.reply.end(), row.reply.begin());
    row.statusBefore = before;
    pushRow(std::move(row));
}

void ExchangeRing::push(const ExchangeRecord& record) {
    LogRow row;
    row.wallClockMs = record.wallClockMs;
    row.roundTripUs = record.roundTripUs;
    row.origin = record.origin;
    row.kind = record.outcome.outcome();
    row.overBudget = record.overBudget;
    row.tap = tapTally(record);
    row.whole = std::make_unique<ExchangeRecord>(record);
    pushRow(std::move(row));
}

void ExchangeRing::take(LogRow&& row, const ExchangeRing& from) {
    if (!row.whole) {
        const auto path = pathIndex(from.m_paths[row.path]);
        if (!path) {
            push(from.describe(row));
            return;
        }
        row.path = *path;
    }
    pushRow(std::move(row));
}

void ExchangeRing::dropFront(size_t count) {
    count = std::min(count, m_rows.size());
    if (m_tallied)
        for (size_t i = 0; i < count; ++i)
            m_tally.remove(m_rows[i].kind, m_rows[i].overBudget, m_rows[i].roundTripUs,
                           m_rows[i].tap);
    m_rows.erase(m_rows.begin(), m_rows.begin() + static_cast<std::ptrdiff_t>(count));
}

void ExchangeRing::clear() {
    m_rows.clear();
    m_paths.clear();
    m_lastPath = 0;
    m_tally.clear();
}

ExchangeRecord ExchangeRing::describe(size_t index) const {
    return describe(m_rows[index]);
}

ExchangeRecord ExchangeRing::describe(const LogRow& row) const {
    if (row.whole) return *row.whole;
    ExchangeFacts facts;
    facts.wallClockMs = row.wallClockMs;
    facts.origin = row.origin;
    facts.path = m_paths[row.path];
    facts.sent = Bytes(row.sent.data(), row.sentLength);
    facts.reply = Bytes(row.reply.data(), row.replyLength);
    facts.writeFailed = row.writeFailed;
    facts.lineLost = row.lineLost;
    facts.cancelled = row.cancelled;
    facts.outcome = row.outcome;
    facts.expected = row.expected;
    facts.roundTripUs = row.roundTripUs;
    StatusMemory status = row.statusBefore;
    return ExchangeDescriber::describeWith(facts, status);
}

ExchangeStatistics exchangeStatistics(const std::deque<ExchangeRecord>& records) {
    StatisticsTally tally;
    for (const ExchangeRecord& record : records)
        tally.add(record.outcome.outcome(), record.overBudget, record.roundTripUs,
                  tapTally(record));
    return tally.statistics();
}

} // namespace deckhand
