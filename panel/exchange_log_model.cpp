// SPDX-License-Identifier: MIT
// The exchange log's ring, its filter and its statistics.
#include "panel/exchange_log_model.h"

#include <QBrush>
#include <QColor>
#include <QDateTime>

#include <algorithm>
#include <vector>

namespace deckhand {

namespace {

QString fromStd(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QString msText(uint64_t us) {
    return QString::number(static_cast<double>(us) / 1000.0, 'f', 2) + QStringLiteral(" ms");
}

bool failed(const ExchangeRecord& record) {
    return record.outcome != "ack" && record.outcome != "reply";
}

} // namespace

ExchangeLogModel::ExchangeLogModel(int capacity, QObject* parent)
    : QAbstractTableModel(parent), m_capacity(std::max(1, capacity)) {}

int ExchangeLogModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_records.size());
}

int ExchangeLogModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QString ExchangeLogModel::cellText(const ExchangeRecord& record, int column) {
    switch (column) {
    case Time:
        return QDateTime::fromMSecsSinceEpoch(record.wallClockMs)
            .toString(QStringLiteral("HH:mm:ss.zzz"));
    case Origin: return fromStd(record.origin);
    case Command: return fromStd(record.command);
    case Sent: return fromStd(spacedHex(record.sent));
    case Reply: return fromStd(spacedHex(record.reply));
    case Outcome: return fromStd(record.outcome);
    case Decoded: return fromStd(record.decoded);
    case RoundTrip:
        return record.overBudget ? msText(record.roundTripUs) + QStringLiteral(" (late)")
                                 : msText(record.roundTripUs);
    default: break;
    }
    return {};
}

QVariant ExchangeLogModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const ExchangeRecord& record = m_records[static_cast<size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole: return cellText(record, index.column());
    case Qt::ToolTipRole: return index.column() == Decoded ? cellText(record, Decoded) : QVariant();
    case Qt::ForegroundRole:
        if ((index.column() == RoundTrip && record.overBudget) ||
            (index.column() == Outcome && failed(record)))
            return QBrush(QColor(0xc0, 0x20, 0x20));
        return {};
    case OriginRole: return fromStd(record.origin);
    default: return {};
    }
}

QVariant ExchangeLogModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
    case Time: return tr("Time");
    case Origin: return tr("Origin");
    case Command: return tr("Command");
    case Sent: return tr("Sent");
    case Reply: return tr("Reply");
    case Outcome: return tr("Outcome");
    case Decoded: return tr("Decoded");
    case RoundTrip: return tr("Round trip");
    default: return {};
    }
}

void ExchangeLogModel::append(const ExchangeRecord& record) {
    if (static_cast<int>(m_records.size()) >= m_capacity) {
        const int drop =
            std::min(static_cast<int>(m_records.size()), std::max(1, m_capacity / 100));
        beginRemoveRows({}, 0, drop - 1);
        m_records.erase(m_records.begin(), m_records.begin() + drop);
        endRemoveRows();
    }
    const int row = static_cast<int>(m_records.size());
    beginInsertRows({}, row, row);
    m_records.push_back(record);
    endInsertRows();
}

void ExchangeLogModel::clear() {
    beginResetModel();
    m_records.clear();
    endResetModel();
}

ExchangeLogFilter::ExchangeLogFilter(QObject* parent) : QSortFilterProxyModel(parent) {}

void ExchangeLogFilter::setHidePolls(bool hide) {
    if (hide == m_hidePolls) return;
    m_hidePolls = hide;
    invalidateFilter();
}

void ExchangeLogFilter::setSearchText(const QString& text) {
    if (text == m_search) return;
    m_search = text;
    invalidateFilter();
}

bool ExchangeLogFilter::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    const QAbstractItemModel* model = sourceModel();
    if (model == nullptr) return true;
    if (m_hidePolls &&
        model->index(sourceRow, 0, sourceParent).data(ExchangeLogModel::OriginRole).toString() ==
            QLatin1String("poll"))
        return false;
    if (m_search.isEmpty()) return true;
    for (int column = 0; column < model->columnCount(sourceParent); ++column)
        if (model->index(sourceRow, column, sourceParent)
                .data()
                .toString()
                .contains(m_search, Qt::CaseInsensitive))
            return true;
    return false;
}

ExchangeStatistics exchangeStatistics(const std::deque<ExchangeRecord>& records) {
    ExchangeStatistics s;
    std::vector<uint64_t> trips;
    trips.reserve(records.size());
    for (const ExchangeRecord& record : records) {
        ++s.exchanges;
        if (record.outcome == "no reply") ++s.noReply;
        if (record.outcome == "nak") ++s.naks;
        if (record.overBudget) ++s.overBudget;
        if (record.outcome == "ack" || record.outcome == "nak" || record.outcome == "reply")
            trips.push_back(record.roundTripUs);
    }
    if (trips.empty()) return s;
    const auto [low, high] = std::minmax_element(trips.begin(), trips.end());
    s.minUs = *low;
    s.maxUs = *high;
    // The lower median for an even count: a round trip that happened.
    const auto middle = trips.begin() + static_cast<std::ptrdiff_t>((trips.size() - 1) / 2);
    std::nth_element(trips.begin(), middle, trips.end());
    s.medianUs = *middle;
    return s;
}

QString statisticsText(const ExchangeStatistics& s) {
    const auto ms = [](const std::optional<uint64_t>& us) {
        return us ? QString::number(static_cast<double>(*us) / 1000.0, 'f', 2)
                  : QStringLiteral("-");
    };
    return QObject::tr("Exchanges: %1   No reply: %2   NAK: %3   "
                       "Round trip min/median/max: %4 / %5 / %6 ms   Over 9 ms: %7")
        .arg(s.exchanges)
        .arg(s.noReply)
        .arg(s.naks)
        .arg(ms(s.minUs), ms(s.medianUs), ms(s.maxUs))
        .arg(s.overBudget);
}

} // namespace deckhand
