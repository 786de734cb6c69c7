// SPDX-License-Identifier: MIT
// The exchange log without a window: a ring of compact rows whose records are
// made again when asked for, and the statistics kept row by row. No Qt.
#pragma once

#include "app/exchange_observer.h"
#include "app/exchange_record.h"

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace deckhand {

// What the statistics strip shows, over the rows kept.
struct ExchangeStatistics {
    int exchanges = 0;
    int noReply = 0;
    int naks = 0;
    int overBudget = 0;
    // Round trips of the exchanges that got a whole reply, in µs.
    std::optional<uint64_t> minUs, medianUs, maxUs;
    // Rows of a watched line (origin "tap"): of them, a command or reply
    // heard alone, and a line error or stray bytes.
    int tapRows = 0;
    int unpaired = 0;
    int lineErrors = 0;

    bool operator==(const ExchangeStatistics&) const = default;
};

// What a watched line's row adds to the statistics, as bits; 0 for another row.
// A row that is no message (a line error, stray bytes, a port gone) counts
// as no exchange.
enum TapTally : uint8_t { kTapRow = 1, kTapUnpaired = 2, kTapLineError = 4, kTapMessage = 8 };
uint8_t tapTally(const ExchangeRecord& record);

// A row's outcome; nothing for a record of another kind (a watched line's
// event, a continuity row).
using RowKind = std::optional<Outcome>;

// The statistics kept up to date row by row: counts, and the round trips in
// a table of counts by µs (a rare trip beyond it in a sorted set), so that
// the minimum, median and maximum never need the rows again.
class StatisticsTally {
public:
    void add(RowKind kind, bool overBudget, uint64_t roundTripUs, uint8_t tap = 0);
    void remove(RowKind kind, bool overBudget, uint64_t roundTripUs, uint8_t tap = 0);
    void clear();
    ExchangeStatistics statistics() const;

private:
    static constexpr uint64_t kFineUs = 65'536;
    int m_exchanges = 0;
    int m_noReply = 0;
    int m_naks = 0;
    int m_overBudget = 0;
    int m_tapRows = 0;
    int m_unpaired = 0;
    int m_lineErrors = 0;
    size_t m_trips = 0;
    std::vector<uint32_t> m_fine; // trips by µs below kFineUs; made with the first
    std::multiset<uint64_t> m_coarse;
};

// The statistics of whole records, counted afresh.
ExchangeStatistics exchangeStatistics(const std::deque<ExchangeRecord>& records);

// One exchange in the ring: the facts in a few bytes, or, for a record handed
// in as such (or facts that do not fit), the record itself.
struct LogRow {
    // A 9-pin message: two command bytes, up to 15 data bytes, the checksum.
    static constexpr size_t kMaxBytes = 18;

    int64_t wallClockMs = 0;
    uint64_t roundTripUs = 0;
    std::unique_ptr<ExchangeRecord> whole;
    uint16_t path = 0; // into the ring's table of line paths
    RecordOrigin origin;
    RowKind kind;
    ReplyOutcome outcome = ReplyOutcome::Silent;
    bool writeFailed = false;
    bool lineLost = false;
    bool cancelled = false;
    bool overBudget = false;
    uint8_t tap = 0; // tapTally() of a watched line's row
    uint8_t expected = 0;
    uint8_t sentLength = 0;
    uint8_t replyLength = 0;
    std::array<uint8_t, kMaxBytes> sent{};
    std::array<uint8_t, kMaxBytes> reply{};
    StatusMemory statusBefore{}; // what the describer remembered before it
};

// The rows themselves, oldest first, with the table of line paths they name
// and, when asked for, their statistics.
class ExchangeRing {
public:
    explicit ExchangeRing(bool tallied = true) : m_tallied(tallied) {}

    void push(const ExchangeFacts& facts, const StatusMemory& before);
    void push(const ExchangeRecord& record);
    // A row of another ring, its path taken into this ring's table.
    void take(LogRow&& row, const ExchangeRing& from);
    void dropFront(size_t count);
    void clear();

    size_t size() const { return m_rows.size(); }
    bool empty() const { return m_rows.empty(); }
    const LogRow& row(size_t index) const { return m_rows[index]; }
    LogRow& row(size_t index) { return m_rows[index]; }
    // The record the describer made (or was handed) for the row, exactly.
    ExchangeRecord describe(size_t index) const;
    ExchangeRecord describe(const LogRow& row) const;
    ExchangeStatistics statistics() const { return m_tally.statistics(); }

private:
    std::optional<uint16_t> pathIndex(std::string_view path);
    void pushRow(LogRow&& row);

    std::deque<LogRow> m_rows;
    std::vector<std::string> m_paths;
    uint16_t m_lastPath = 0;
    bool m_tallied;
    StatisticsTally m_tally;
};

} // namespace deckhand
