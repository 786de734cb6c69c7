// SPDX-License-Identifier: MIT
// The exchange log pane's widgets and their wiring.
#include "panel/exchange_log_pane.h"

#include "panel/fitted_strip.h"
#include "panel/log_cell_delegate.h"
#include "panel/status_bits_view.h"
#include "protocol/decode.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace deckhand {

ExchangeLogPane::ExchangeLogPane(int capacity, QWidget* parent)
    : QWidget(parent), m_model(capacity) {
    setObjectName(QStringLiteral("exchangeLogPane"));
    setAccessibleName(tr("Exchange log"));
    m_filter.setSourceModel(&m_model);
    buildControls();
    buildTable();

    m_statistics = new QLabel(this);
    m_statistics->setObjectName(QStringLiteral("logStatistics"));
    m_statistics->setAccessibleName(tr("Exchange statistics"));
    m_statistics->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Wraps rather than holding the window wider than a small screen.
    m_statistics->setWordWrap(true);

    auto* controls = new QHBoxLayout;
    controls->addWidget(m_hidePolls);
    controls->addWidget(m_search, 1);
    controls->addWidget(m_pause);
    controls->addWidget(m_clear);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addLayout(controls);
    layout->addWidget(m_table, 1);
    layout->addWidget(new FittedStrip(m_statistics, this));

    connectControls();
}

void ExchangeLogPane::buildControls() {
    m_hidePolls = new QCheckBox(tr("Hide poll rows"), this);
    m_hidePolls->setObjectName(QStringLiteral("hidePollRows"));
    m_hidePolls->setAccessibleName(tr("Hide poll rows"));
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("logSearch"));
    m_search->setPlaceholderText(tr("Search the log"));
    m_search->setAccessibleName(tr("Search the log"));
    // The whole placeholder, and the clear button once there is text.
    m_search->setMinimumWidth(
        m_search->fontMetrics().horizontalAdvance(m_search->placeholderText()) +
        m_search->fontMetrics().height() * 3);
    m_pause = new QPushButton(tr("Pause"), this);
    m_pause->setObjectName(QStringLiteral("pauseLog"));
    m_pause->setAccessibleName(tr("Pause the log"));
    m_pause->setCheckable(true);
    m_clear = new QPushButton(tr("Clear"), this);
    m_clear->setObjectName(QStringLiteral("clearLog"));
    m_clear->setAccessibleName(tr("Clear the log"));
}

void ExchangeLogPane::buildTable() {
    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("exchangeLogTable"));
    m_table->setAccessibleName(tr("Exchange log rows"));
    m_table->setModel(&m_filter);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setWordWrap(false);
    m_table->setItemDelegate(new LogCellDelegate(m_table));
    m_table->verticalHeader()->setVisible(false);
    // Fixed row heights: no row is measured, which a long log cannot afford.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 4);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_table->horizontalHeader()->setStretchLastSection(false);
    m_table->horizontalHeader()->setSectionResizeMode(ExchangeLogModel::Decoded,
                                                      QHeaderView::Stretch);
    fitColumns();

    auto* copy = new QAction(tr("Copy"), m_table);
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    m_table->addAction(copy);
    connect(copy, &QAction::triggered, this, &ExchangeLogPane::copySelection);
}

void ExchangeLogPane::connectControls() {
    connect(m_hidePolls, &QCheckBox::toggled, this, &ExchangeLogPane::setHidePolls);
    connect(m_search, &QLineEdit::textChanged, this, &ExchangeLogPane::setSearchText);
    connect(m_pause, &QPushButton::toggled, this, &ExchangeLogPane::setPaused);
    connect(m_clear, &QPushButton::clicked, this, &ExchangeLogPane::clear);

    // Follow the newest row while the operator stays at the bottom.
    QScrollBar* bar = m_table->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this,
            [this, bar](int value) { m_follow = value >= bar->maximum(); });
    connect(&m_filter, &QAbstractItemModel::rowsInserted, this, [this] {
        if (m_follow) m_table->scrollToBottom();
    });

    // The strip is brought up to date with each batch of rows, or at most
    // four times a second when no row waits (the poll rows hidden).
    m_statisticsTimer = new QTimer(this);
    m_statisticsTimer->setSingleShot(true);
    m_statisticsTimer->setInterval(250);
    connect(m_statisticsTimer, &QTimer::timeout, this, &ExchangeLogPane::refreshStatistics);
    refreshStatistics();

    // Poll rows reach the table a batch at a time: one insertion, one
    // filtering, one scroll and one repaint for all of them, and the strip
    // brought up to date in the same pass (one layout and one repaint of the
    // pane, not two).
    m_batchTimer = new QTimer(this);
    m_batchTimer->setSingleShot(true);
    m_batchTimer->setInterval(kBatchMs);
    connect(m_batchTimer, &QTimer::timeout, this, [this] {
        flushRows();
        refreshStatistics();
    });
}

void ExchangeLogPane::fitColumns() {
    // Each column as wide as its title or its widest usual text, whichever
    // is wider; the decoded meaning takes what is left, elided, with the
    // whole text in its tooltip.
    const QFontMetrics cells = m_table->fontMetrics();
    const QFontMetrics titles = m_table->horizontalHeader()->fontMetrics();
    const int pad = cells.horizontalAdvance(QLatin1Char('0')) * 2;
    const int titlePad = m_table->style()->pixelMetric(QStyle::PM_HeaderMargin) * 2 + pad;
    const std::pair<int, QString> widest[] = {
        {ExchangeLogModel::Time, QStringLiteral("00:00:00.000")},
        {ExchangeLogModel::Origin, QStringLiteral("script")},
        {ExchangeLogModel::Command, QStringLiteral("Current Time Sense (VITC)")},
        {ExchangeLogModel::Sent, QStringLiteral("00 00 00 00 00 00 00")},
        // A status reply for bytes 0 to 8: two header bytes, nine, a checksum.
        {ExchangeLogModel::Reply,
         QString(QStringLiteral("00 ")).repeated(11) + QStringLiteral("00")},
        {ExchangeLogModel::Outcome, QString::fromLatin1(outcomeWord(Outcome::ShortReply))},
        {ExchangeLogModel::RoundTrip, QStringLiteral("000.00 ms (late)")},
    };
    for (const auto& [column, text] : widest) {
        const QString title = m_model.headerData(column, Qt::Horizontal).toString();
        m_table->setColumnWidth(column, std::max(cells.horizontalAdvance(text) + pad,
                                                 titles.horizontalAdvance(title) + titlePad));
    }
    const QString decoded =
        m_model.headerData(ExchangeLogModel::Decoded, Qt::Horizontal).toString();
    m_decodedMinimum = titles.horizontalAdvance(decoded) + titlePad;
}

QSize ExchangeLogPane::sizeHint() const {
    // Every column, the decoded meaning with room for a short text, and
    // enough rows to follow a poll cycle or two.
    const QHeaderView* header = m_table->horizontalHeader();
    int width = m_decodedMinimum * 4;
    for (int column = 0; column < ExchangeLogModel::ColumnCount; ++column)
        if (column != ExchangeLogModel::Decoded) width += header->sectionSize(column);
    width += m_table->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + m_table->frameWidth() * 2;
    const QSize base = QWidget::sizeHint();
    const int rows = kPreferredRows * m_table->verticalHeader()->defaultSectionSize() +
                     header->sizeHint().height() + m_table->frameWidth() * 2;
    const int extra = rows - m_table->sizeHint().height();
    return {std::max(base.width(), width + layout()->contentsMargins().left() +
                                       layout()->contentsMargins().right()),
            base.height() + std::max(0, extra)};
}

void ExchangeLogPane::arrived() {
    // A hidden pane does nothing for a row until it is shown again.
    if (!isVisible()) return;
    if (m_model.waitingRows() > 0) {
        // The batch brings the strip up to date with its rows.
        if (!m_batchTimer->isActive()) m_batchTimer->start();
        return;
    }
    if (!m_statisticsTimer->isActive() && !m_batchTimer->isActive()) m_statisticsTimer->start();
}

void ExchangeLogPane::exchanged(const ExchangeRecord& record) {
    if (m_paused) {
        m_held.push(record);
        if (static_cast<int>(m_held.size()) > m_model.capacity()) m_held.dropFront(1);
        return;
    }
    m_model.append(record);
    arrived();
}

void ExchangeLogPane::exchangedFacts(const ExchangeFacts& facts, const StatusMemory& before) {
    if (m_paused) {
        m_held.push(facts, before);
        if (static_cast<int>(m_held.size()) > m_model.capacity()) m_held.dropFront(1);
        return;
    }
    m_model.appendFacts(facts, before);
    arrived();
}

void ExchangeLogPane::flushRows() {
    m_batchTimer->stop();
    m_model.flush();
}

void ExchangeLogPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    flushRows();
    refreshStatistics();
}

void ExchangeLogPane::setPaused(bool paused) {
    if (paused == m_paused) return;
    flushRows();
    m_paused = paused;
    if (m_pause->isChecked() != paused) m_pause->setChecked(paused);
    m_pause->setText(paused ? tr("Resume") : tr("Pause"));
    if (paused) return;
    m_model.appendAll(m_held);
    refreshStatistics();
}

void ExchangeLogPane::setHidePolls(bool hide) {
    flushRows();
    if (m_hidePolls->isChecked() != hide) m_hidePolls->setChecked(hide);
    m_filter.setHidePolls(hide);
}

void ExchangeLogPane::setSearchText(const QString& text) {
    // The clear button looks its icon up in the icon theme, which costs the
    // start-up several milliseconds; it only shows once there is text anyway.
    if (!m_search->isClearButtonEnabled()) m_search->setClearButtonEnabled(true);
    flushRows();
    m_filter.setSearchText(text);
}

void ExchangeLogPane::clear() {
    m_batchTimer->stop();
    m_held.clear();
    m_model.clear();
    m_follow = true;
    refreshStatistics();
}

void ExchangeLogPane::refreshStatistics() {
    m_statisticsTimer->stop();
    m_statistics->setText(statisticsText(m_model.statistics()));
}

QString ExchangeLogPane::selectedRowsText() const {
    QModelIndexList rows = m_table->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QString text;
    for (const QModelIndex& row : rows) {
        const QModelIndex source = m_filter.mapToSource(row);
        if (!source.isValid()) continue;
        const ExchangeRecord record = m_model.ring().describe(static_cast<size_t>(source.row()));
        QStringList cells;
        for (int column = 0; column < ExchangeLogModel::ColumnCount; ++column)
            cells << ExchangeLogModel::cellText(record, column);
        text += cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    return text;
}

void ExchangeLogPane::copySelection() {
    flushRows();
    const QString text = selectedRowsText();
    if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

QString ExchangeLogPane::saveTo(const QString& path, LogFormat format) {
    flushRows();
    const ExchangeRing& ring = m_model.ring();
    return saveExchangeLog(
        ring.size(), [&ring](size_t row) { return ring.describe(row); }, path, format);
}

void ExchangeFanout::exchanged(const ExchangeRecord& record) {
    for (const Target& target : m_targets)
        if (target.observer != nullptr)
            target.observer->exchanged(record);
        else
            target.statusBits->exchanged(record);
}

void ExchangeFanout::exchangedFacts(const ExchangeFacts& facts, const StatusMemory& before) {
    // The controller's exchanges reach the status bits view through its own
    // status memory (QtPanel::showDeckStatus); only a watched line's records
    // are handed to it here, by exchanged() above.
    for (const Target& target : m_targets)
        if (target.observer != nullptr) target.observer->exchangedFacts(facts, before);
}

} // namespace deckhand
