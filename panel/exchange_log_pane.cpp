// SPDX-License-Identifier: MIT
// The exchange log pane's widgets and their wiring.
#include "panel/exchange_log_pane.h"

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
    m_search->setClearButtonEnabled(true);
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
    connect(m_search, &QLineEdit::textChanged, &m_filter, &ExchangeLogFilter::setSearchText);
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
}

void ExchangeLogPane::exchanged(const ExchangeRecord& record) {
    if (m_paused) {
        m_held.push_back(record);
        if (static_cast<int>(m_held.size()) > m_model.capacity()) m_held.pop_front();
        return;
    }
    m_model.append(record);
    if (!m_statisticsTimer->isActive()) m_statisticsTimer->start();
}

void ExchangeLogPane::setPaused(bool paused) {
    if (paused == m_paused) return;
    m_paused = paused;
    if (m_pause->isChecked() != paused) m_pause->setChecked(paused);
    m_pause->setText(paused ? tr("Resume") : tr("Pause"));
    if (paused) return;
    std::deque<ExchangeRecord> held;
    held.swap(m_held);
    for (const ExchangeRecord& record : held)
        m_model.append(record);
    refreshStatistics();
}

void ExchangeLogPane::setHidePolls(bool hide) {
    if (m_hidePolls->isChecked() != hide) m_hidePolls->setChecked(hide);
    m_filter.setHidePolls(hide);
}

void ExchangeLogPane::clear() {
    m_held.clear();
    m_model.clear();
    m_follow = true;
    refreshStatistics();
}

void ExchangeLogPane::refreshStatistics() {
    m_statisticsTimer->stop();
    m_statistics->setText(statisticsText(exchangeStatistics(m_model.records())));
}

QString ExchangeLogPane::selectedRowsText() const {
    QModelIndexList rows = m_table->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QString text;
    for (const QModelIndex& row : rows) {
        const QModelIndex source = m_filter.mapToSource(row);
        if (!source.isValid()) continue;
        const ExchangeRecord& record = m_model.records()[static_cast<size_t>(source.row())];
        QStringList cells;
        for (int column = 0; column < ExchangeLogModel::ColumnCount; ++column)
            cells << ExchangeLogModel::cellText(record, column);
        text += cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    return text;
}

void ExchangeLogPane::copySelection() const {
    const QString text = selectedRowsText();
    if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

QString ExchangeLogPane::saveTo(const QString& path, LogFormat format) const {
    return saveExchangeLog(m_model.records(), path, format);
}

} // namespace deckhand
