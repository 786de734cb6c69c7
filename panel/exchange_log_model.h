// SPDX-License-Identifier: MIT
// The exchange log as a table: a ring of at most `capacity` records (the
// oldest dropped), its filter (poll rows, search text) and its statistics.
#pragma once

#include "app/exchange_record.h"

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>

#include <cstdint>
#include <deque>
#include <optional>

namespace deckhand {

class ExchangeLogModel final : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { Time, Origin, Command, Sent, Reply, Outcome, Decoded, RoundTrip, ColumnCount };
    // The record's origin, for the filter.
    static constexpr int OriginRole = Qt::UserRole + 1;
    static constexpr int kDefaultCapacity = 100'000;

    explicit ExchangeLogModel(int capacity = kDefaultCapacity, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Adds a row at the end; when the ring is full the oldest rows go first
    // (a hundredth of the ring at once, so that a full ring is not reshuffled
    // on every exchange).
    void append(const ExchangeRecord& record);
    void clear();

    const std::deque<ExchangeRecord>& records() const { return m_records; }
    int capacity() const { return m_capacity; }

    // A cell's text: local time to the ms, bytes in hex, the round trip in
    // ms marked "(late)" beyond the reply budget.
    static QString cellText(const ExchangeRecord& record, int column);

private:
    std::deque<ExchangeRecord> m_records;
    int m_capacity;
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

// What the statistics strip shows, over the rows kept.
struct ExchangeStatistics {
    int exchanges = 0;
    int noReply = 0;
    int naks = 0;
    int overBudget = 0;
    // Round trips of the exchanges that got a whole reply, in µs.
    std::optional<uint64_t> minUs, medianUs, maxUs;
};

ExchangeStatistics exchangeStatistics(const std::deque<ExchangeRecord>& records);
QString statisticsText(const ExchangeStatistics& statistics);

} // namespace deckhand
