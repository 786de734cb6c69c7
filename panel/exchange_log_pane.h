// SPDX-License-Identifier: MIT
// The exchange log pane: the table of exchanges with its filter, search,
// Clear and Pause, copying rows, saving, and the statistics strip under it.
#pragma once

#include "app/exchange_observer.h"
#include "panel/exchange_log_model.h"
#include "panel/exchange_log_save.h"

#include <QWidget>

#include <deque>
#include <vector>

class QCheckBox;
class QShowEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTimer;

namespace deckhand {

class StatusBitsView;

class ExchangeLogPane final : public QWidget, public ExchangeObserver {
    Q_OBJECT

public:
    explicit ExchangeLogPane(int capacity = ExchangeLogModel::kDefaultCapacity,
                             QWidget* parent = nullptr);

    // A row for the exchange; held back while paused, added on resume. Poll
    // rows reach the table in batches (flushRows) while the pane is shown,
    // and not before it is shown again while it is hidden.
    void exchanged(const ExchangeRecord& record) override;
    void exchangedFacts(const ExchangeFacts& facts, const StatusMemory& before) override;
    // Shows every row that is waiting for the next batch.
    void flushRows();
    // How long a poll row waits at most before the table shows it while the
    // pane is shown.
    static constexpr int kBatchMs = 200;

    // The selected rows, in order, as tab-separated lines; also put on the
    // clipboard by copySelection (Ctrl+C in the table).
    QString selectedRowsText() const;
    // Shows the rows waiting for the next batch first, as saveTo does.
    void copySelection();

    // Every row kept, shown or not, to `path`; empty on success, else why.
    QString saveTo(const QString& path, LogFormat format);

    void setPaused(bool paused);
    bool paused() const { return m_paused; }
    void setHidePolls(bool hide);
    // Empties the log and its statistics (and what a pause held back).
    void clear();
    // The statistics strip, brought up to date at once.
    void refreshStatistics();

    ExchangeLogModel& model() { return m_model; }
    ExchangeLogFilter& filter() { return m_filter; }
    QTableView* table() const { return m_table; }
    QCheckBox* hidePollsBox() const { return m_hidePolls; }
    QLineEdit* searchField() const { return m_search; }
    QPushButton* pauseButton() const { return m_pause; }
    QPushButton* clearButton() const { return m_clear; }
    QLabel* statisticsLabel() const { return m_statistics; }
    // Whether the table follows the newest row (the operator is at the bottom).
    bool followsNewest() const { return m_follow; }

    // Wide enough for every column, tall enough for kPreferredRows rows.
    QSize sizeHint() const override;
    static constexpr int kPreferredRows = 14;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildControls();
    void buildTable();
    void connectControls();
    void arrived();
    void fitColumns();
    void setSearchText(const QString& text);

    ExchangeLogModel m_model;
    ExchangeLogFilter m_filter;
    ExchangeRing m_held{false}; // arrived while paused
    bool m_paused = false;
    bool m_follow = true;
    QTableView* m_table = nullptr;
    QCheckBox* m_hidePolls = nullptr;
    QLineEdit* m_search = nullptr;
    QPushButton* m_pause = nullptr;
    QPushButton* m_clear = nullptr;
    QLabel* m_statistics = nullptr;
    QTimer* m_statisticsTimer = nullptr;
    QTimer* m_batchTimer = nullptr;
    int m_decodedMinimum = 0;
};

// Hands each exchange to several observers, in order. The status bits view
// is handed a watched line's records only: the controller's own exchanges
// reach it through the controller's status memory.
class ExchangeFanout final : public ExchangeObserver {
public:
    void add(ExchangeObserver* observer) { m_targets.push_back({observer, nullptr}); }
    void addStatusBits(StatusBitsView* view) { m_targets.push_back({nullptr, view}); }
    void exchanged(const ExchangeRecord& record) override;
    void exchangedFacts(const ExchangeFacts& facts, const StatusMemory& before) override;

private:
    struct Target {
        ExchangeObserver* observer;
        StatusBitsView* statusBits;
    };
    std::vector<Target> m_targets;
};

} // namespace deckhand
