// SPDX-License-Identifier: MIT
// The exchange log's ring, its filter and its statistics.
#include "panel/exchange_log_model.h"

#include <QBrush>
#include <QColor>
#include <QDateTime>

#include <algorithm>
#include <limits>

namespace deckhand {

namespace {

QString fromStd(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QString msText(uint64_t us) {
    return QString::number(static_cast<double>(us) / 1000.0, 'f', 2) + QStringLiteral(" ms");
}

// The time column's text, in local time to the millisecond. Turning a time
// into local time reads the zone's rules again (glibc looks at
// /etc/localtime on every call), which over a full ring was most of a search;
// rows come many to the second, and a zone's offset changes only on a whole
// second, so the text of the last second is kept and only the milliseconds
// are added. (A change of the machine's zone shows from the next second
// written.)
QString clockText(int64_t wallClockMs) {
    struct LastSecond {
        int64_t second = std::numeric_limits<int64_t>::min();
        QString text; // "HH:mm:ss."
    };
    thread_local LastSecond last;
    int64_t second = wallClockMs / 1000;
    int64_t ms = wallClockMs % 1000;
    if (ms < 0) {
        --second;
        ms += 1000;
    }
    if (second != last.second) {
        last.text = QDateTime::fromSecsSinceEpoch(second).toString(QStringLiteral("HH:mm:ss."));
        last.second = second;
    }
    const QChar digits[] = {QChar(u'0' + static_cast<char16_t>(ms / 100)),
                            QChar(u'0' + static_cast<char16_t>(ms / 10 % 10)),
                            QChar(u'0' + static_cast<char16_t>(ms % 10))};
    QString text;
    text.reserve(last.text.size() + 3);
    text.append(last.text).append(digits, 3);
    return text;
}

bool failed(RowKind kind) {
    return kind != Outcome::Ack && kind != Outcome::Reply;
}

} // namespace

ExchangeLogModel::ExchangeLogModel(int capacity, QObject* parent)
    : QAbstractTableModel(parent), m_capacity(std::max(1, capacity)) {}

int ExchangeLogModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_announced;
}

int ExchangeLogModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QString ExchangeLogModel::cellText(const ExchangeRecord& record, int column) {
    switch (column) {
    case Time: return clockText(record.wallClockMs);
    case Origin: return QString::fromLatin1(record.origin.word());
    case Command: return fromStd(record.command);
    case Sent: return fromStd(spacedHex(record.sent));
    case Reply: return fromStd(spacedHex(record.reply));
    case Outcome: return QString::fromLatin1(record.outcome.word());
    case Decoded: return fromStd(record.decoded);
    case RoundTrip:
        return record.overBudget ? msText(record.roundTripUs) + QStringLiteral(" (late)")
                                 : msText(record.roundTripUs);
    default: break;
    }
    return {};
}

const ExchangeRecord& ExchangeLogModel::described(int row) const {
    const uint64_t number = m_dropped + static_cast<uint64_t>(row);
    if (!m_lastDescribed || m_lastDescribed->first != number)
        m_lastDescribed.emplace(number, m_ring.describe(static_cast<size_t>(row)));
    return m_lastDescribed->second;
}

bool ExchangeLogModel::isPoll(int row) const {
    if (row < 0 || row >= size()) return false;
    const LogRow& kept = m_ring.row(static_cast<size_t>(row));
    return kept.origin == RecordOrigin::Poll;
}

QVariant ExchangeLogModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const LogRow& row = m_ring.row(static_cast<size_t>(index.row()));
    switch (role) {
    case Qt::DisplayRole: return cellText(described(index.row()), index.column());
    case Qt::ToolTipRole:
        return index.column() == Decoded ? cellText(described(index.row()), Decoded) : QVariant();
    case Qt::ForegroundRole:
        if ((index.column() == RoundTrip && row.overBudget) ||
            (index.column() == Outcome && failed(row.kind)))
            return QBrush(QColor(0xc0, 0x20, 0x20));
        return {};
    case OriginRole: return QString::fromLatin1(row.origin.word());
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

void ExchangeLogModel::makeRoom() {
    if (size() < m_capacity) return;
    const int drop = std::min(size(), std::max(1, m_capacity / 100));
    // Rows no view has heard of go without a word.
    const int shown = std::min(drop, m_announced);
    if (shown > 0) beginRemoveRows({}, 0, shown - 1);
    m_ring.dropFront(static_cast<size_t>(drop));
    m_dropped += static_cast<uint64_t>(drop);
    m_announced -= shown;
    if (shown > 0) endRemoveRows();
}

void ExchangeLogModel::arrived() {
    // The operator's own click is shown at once; poll rows and a watched
    // line's rows wait for a batch.
    const LogRow& last = m_ring.row(m_ring.size() - 1);
    if (!isPoll(size() - 1) && last.tap == 0) flush();
}

void ExchangeLogModel::append(const ExchangeRecord& record) {
    makeRoom();
    m_ring.push(record);
    arrived();
}

void ExchangeLogModel::appendFacts(const ExchangeFacts& facts, const StatusMemory& before) {
    makeRoom();
    m_ring.push(facts, before);
    arrived();
}

void ExchangeLogModel::appendAll(ExchangeRing& held) {
    for (size_t i = 0; i < held.size(); ++i) {
        makeRoom();
        m_ring.take(std::move(held.row(i)), held);
    }
    held.clear();
    flush();
}

void ExchangeLogModel::flush() {
    if (waitingRows() <= 0) return;
    beginInsertRows({}, m_announced, size() - 1);
    m_announced = size();
    endInsertRows();
}

void ExchangeLogModel::clear() {
    beginResetModel();
    m_dropped += m_ring.size();
    m_ring.clear();
    m_announced = 0;
    m_lastDescribed.reset();
    endResetModel();
}

const std::deque<ExchangeRecord>& ExchangeLogModel::records() const {
    // Rows only come at the end and go from the front, so the described
    // records follow them by row number.
    if (m_recordsFirst < m_dropped) {
        const uint64_t gone = std::min<uint64_t>(m_dropped - m_recordsFirst, m_records.size());
        m_records.erase(m_records.begin(), m_records.begin() + static_cast<std::ptrdiff_t>(gone));
        m_recordsFirst = m_records.empty() ? m_dropped : m_recordsFirst + gone;
    }
    while (m_recordsFirst + m_records.size() < m_dropped + m_ring.size())
        m_records.push_back(
            m_ring.describe(static_cast<size_t>(m_recordsFirst + m_records.size() - m_dropped)));
    return m_records;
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
    if (m_hidePolls) {
        const auto* log = qobject_cast<const ExchangeLogModel*>(model);
        const bool poll = log != nullptr ? log->isPoll(sourceRow)
                                         : RecordOrigin(model->index(sourceRow, 0, sourceParent)
                                                            .data(ExchangeLogModel::OriginRole)
                                                            .toString()
                                                            .toStdString()) == RecordOrigin::Poll;
        if (poll) return false;
    }
    if (m_search.isEmpty()) return true;
    for (int column = 0; column < model->columnCount(sourceParent); ++column)
        if (model->index(sourceRow, column, sourceParent)
                .data()
                .toString()
                .contains(m_search, Qt::CaseInsensitive))
            return true;
    return false;
}

QString statisticsText(const ExchangeStatistics& s) {
    const auto ms = [](const std::optional<uint64_t>& us) {
        return us ? QString::number(static_cast<double>(*us) / 1000.0, 'f', 2)
                  : QStringLiteral("-");
    };
    QString text = QObject::tr("Exchanges: %1   No reply: %2   NAK: %3   "
                               "Round trip min/median/max: %4 / %5 / %6 ms   Over 9 ms: %7")
                       .arg(s.exchanges)
                       .arg(s.noReply)
                       .arg(s.naks)
                       .arg(ms(s.minUs), ms(s.medianUs), ms(s.maxUs))
                       .arg(s.overBudget);
    // Only a watched line's rows have these; the strip is otherwise as it was.
    if (s.tapRows > 0)
        text += QObject::tr("   Unpaired: %1   Line errors: %2").arg(s.unpaired).arg(s.lineErrors);
    return text;
}

} // namespace deckhand
