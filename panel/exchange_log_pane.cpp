// SPDX-License-Identifier: MIT
// The exchange log pane's widgets and their wiring.
#include "panel/exchange_log_pane.h"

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
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace deckhand {

ExchangeLogPane::ExchangeLogPane(int capacity, QWidget* parent)
    : QWidget(parent), m_model(capacity) {
    setObjectName(QStringLiteral("exchangeLogPane"));
    setAccessibleName(tr("Exchange log"));
    m_filter.setSourceModel(&m_model);

    m_hidePolls = new QCheckBox(tr("Hide poll rows"), this);
    m_hidePolls->setObjectName(QStringLiteral("hidePollRows"));
    m_hidePolls->setAccessibleName(tr("Hide poll rows"));
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("logSearch"));
    m_search->setPlaceholderText(tr("Search the log"));
    m_search->setAccessibleName(tr("Search the log"));
    m_pause = new QPushButton(tr("Pause"), this);
    m_pause->setObjectName(QStringLiteral("pauseLog"));
    m_pause->setAccessibleName(tr("Pause the log"));
    m_pause->setCheckable(true);
    m_clear = new QPushButton(tr("Clear"), this);
    m_clear->setObjectName(QStringLiteral("clearLog"));
    m_clear->setAccessibleName(tr("Clear the log"));

    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("exchangeLogTable"));
    m_table->setAccessibleName(tr("Exchange log rows"));
    m_table->setModel(&m_filter);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->setVisible(false);
    // Fixed row heights: no row is measured, which a long log cannot afford.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 4);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_table->horizontalHeader()->setStretchLastSection(false);
    m_table->horizontalHeader()->setSectionResizeMode(ExchangeLogModel::Decoded,
                                                      QHeaderView::Stretch);
    const int digit = m_table->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    m_table->setColumnWidth(ExchangeLogModel::Time, digit * 14);
    m_table->setColumnWidth(ExchangeLogModel::Origin, digit * 7);
    m_table->setColumnWidth(ExchangeLogModel::Command, digit * 24);
    m_table->setColumnWidth(ExchangeLogModel::Sent, digit * 14);
    m_table->setColumnWidth(ExchangeLogModel::Reply, digit * 24);
    m_table->setColumnWidth(ExchangeLogModel::Outcome, digit * 12);
    m_table->setColumnWidth(ExchangeLogModel::RoundTrip, digit * 16);

    auto* copy = new QAction(tr("Copy"), m_table);
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    m_table->addAction(copy);
    connect(copy, &QAction::triggered, this, &ExchangeLogPane::copySelection);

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
    layout->addWidget(m_statistics);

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

    // The strip is brought up to date at most four times a second.
    m_statisticsTimer = new QTimer(this);
    m_statisticsTimer->setSingleShot(true);
    m_statisticsTimer->setInterval(250);
    connect(m_statisticsTimer, &QTimer::timeout, this, &ExchangeLogPane::refreshStatistics);
    refreshStatistics();

    // Poll rows reach the table a batch at a time: one insertion, one
    // filtering, one scroll and one repaint for all of them.
    m_batchTimer = new QTimer(this);
    m_batchTimer->setSingleShot(true);
    m_batchTimer->setInterval(kBatchMs);
    connect(m_batchTimer, &QTimer::timeout, this, &ExchangeLogPane::flushRows);
}

void ExchangeLogPane::arrived() {
    // A hidden pane does nothing for a row until it is shown again.
    if (!isVisible()) return;
    if (m_model.waitingRows() > 0 && !m_batchTimer->isActive()) m_batchTimer->start();
    if (!m_statisticsTimer->isActive()) m_statisticsTimer->start();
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
    for (const Target& target : m_targets) {
        if (target.observer != nullptr) {
            target.observer->exchangedFacts(facts, before);
            continue;
        }
        // What StatusBitsView::exchanged takes from a record: a status reply.
        if (std::string_view(outcomeWord(facts)) != "reply") continue;
        if (const auto status = exchangeStatus(facts))
            target.statusBits->showStatus(status->start, status->bytes.data(), status->count);
    }
}

} // namespace deckhand
