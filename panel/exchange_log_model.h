// SPDX-License-Identifier: MIT
// The exchange log as a table: the core's ring of at most `capacity`
// exchanges (the oldest dropped) whose texts are made when shown, its filter
// (poll rows, search text) and its statistics strip.
#pragma once

#include "app/exchange_log.h"
#include "app/exchange_observer.h"
#include "app/exchange_record.h"

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace deckhand {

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

QString statisticsText(const ExchangeStatistics& statistics);

} // namespace deckhand
