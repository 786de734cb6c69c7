// SPDX-License-Identifier: MIT
// The exchange log as a table: a ring of at most `capacity` exchanges (the
// oldest dropped) kept as compact rows whose texts are made when shown, its
// filter (poll rows, search text) and its statistics.
#pragma once

#include "app/exchange_observer.h"
#include "app/exchange_record.h"

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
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
};

// What a watched line's row adds to the statistics, as bits; 0 for another row.
// A row that is no message (a line error, stray bytes, a port gone) counts
// as no exchange.
enum TapTally : uint8_t { kTapRow = 1, kTapUnpaired = 2, kTapLineError = 4, kTapMessage = 8 };
uint8_t tapTally(const ExchangeRecord& record);

// A row's outcome; nothing for a record handed in whole with a word that is
// no outcome (a monitor's lone command, a continuity row).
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

// One exchange in the ring: the facts in a few bytes, or, for a record handed
// in as such (or facts that do not fit), the record itself.
struct LogRow {
    // A 9-pin message: two command bytes, up to 15 data bytes, the checksum.
    static constexpr size_t kMaxBytes = 18;
    enum Origin : uint8_t { Click, Poll, OtherOrigin };

    int64_t wallClockMs = 0;
    uint64_t roundTripUs = 0;
    std::unique_ptr<ExchangeRecord> whole;
    uint16_t path = 0; // into the ring's table of line paths
    Origin origin = OtherOrigin;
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
// and, when asked for, their statistics. No Qt.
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

class ExchangeLogModel final : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { Time, Origin, Command, Sent, Reply, Outcome, Decoded, RoundTrip, ColumnCount };
    // The record's origin, for the filter.
    static constexpr int OriginRole = Qt::UserRole + 1;
    static constexpr int kDefaultCapacity = 100'000;

    explicit ExchangeLogModel(int capacity = kDefaultCapacity, QObject* parent = nullptr);

    // The rows announced to views; rows waiting for flush() are not counted.
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Adds a row at the end of the ring; when the ring is full the oldest rows
    // go first (a hundredth of the ring at once, so that a full ring is not
    // reshuffled on every exchange). A poll row waits for flush() before
    // views hear of it; a click row is announced at once with those waiting.
    void append(const ExchangeRecord& record);
    void appendFacts(const ExchangeFacts& facts, const StatusMemory& before);
    // The rows of `held`, in order, as if appended one by one; `held` is emptied.
    void appendAll(ExchangeRing& held);
    // Announces every waiting row to views in one insertion.
    void flush();
    int waitingRows() const { return static_cast<int>(m_ring.size()) - m_announced; }
    void clear();

    // Every kept row, waiting or not, as the describer made it; made as rows
    // arrive and kept, so this is for tests and small logs, not a full ring.
    const std::deque<ExchangeRecord>& records() const;
    const ExchangeRing& ring() const { return m_ring; }
    // The kept rows, waiting or not.
    int size() const { return static_cast<int>(m_ring.size()); }
    int capacity() const { return m_capacity; }
    bool isPoll(int row) const;
    ExchangeStatistics statistics() const { return m_ring.statistics(); }

    // A cell's text: local time to the ms, bytes in hex, the round trip in
    // ms marked "(late)" beyond the reply budget.
    static QString cellText(const ExchangeRecord& record, int column);

private:
    void makeRoom();
    void arrived();
    const ExchangeRecord& described(int row) const;

    ExchangeRing m_ring;
    int m_capacity;
    int m_announced = 0;
    // Rows ever dropped (cleared included): the number of the ring's front row.
    uint64_t m_dropped = 0;
    // The last row described for a cell, by number.
    mutable std::optional<std::pair<uint64_t, ExchangeRecord>> m_lastDescribed;
    mutable std::deque<ExchangeRecord> m_records;
    mutable uint64_t m_recordsFirst = 0;
};

// Hides poll rows on request and keeps only rows with the search text in any
// column (any case).
class ExchangeLogFilter final : public QSortFilterProxyModel {
    Q_OBJECT

public:
    explicit ExchangeLogFilter(QObject* parent = nullptr);
    void setHidePolls(bool hide);
    void setSearchText(const QString& text);
    bool hidePolls() const { return m_hidePolls; }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    bool m_hidePolls = false;
    QString m_search;
};

ExchangeStatistics exchangeStatistics(const std::deque<ExchangeRecord>& records);
QString statisticsText(const ExchangeStatistics& statistics);

} // namespace deckhand
