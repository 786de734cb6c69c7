// SPDX-License-Identifier: MIT
// The Timing dock's picture: the round trip histogram and timeline painted
// from the exchange log's shown rows (so it follows Clear, Pause and the
// search filter), saved as PNG or SVG from the same painting code.
#pragma once

#include "app/continuity_watch.h"
#include "app/timing_plot.h"

#include <QWidget>

class QAbstractItemModel;
class QLabel;
class QContextMenuEvent;
class QPaintEvent;
class QShowEvent;

namespace deckhand {

class ExchangeLogModel;
class ExchangeLogPane;
class PlotCanvas;

// PlotCanvas over a QPainter.
class PainterCanvas final : public PlotCanvas {
public:
    explicit PainterCanvas(class QPainter& painter) : m_painter(painter) {}
    void fillRect(double x, double y, double w, double h, Rgb colour) override;
    void line(double x1, double y1, double x2, double y2, Rgb colour, double width,
              bool dashed) override;
    void text(double x, double y, std::string_view text, Rgb colour, double size,
              TextAnchor anchor) override;

private:
    class QPainter& m_painter;
};

class TimingView final : public QWidget {
    Q_OBJECT

public:
    explicit TimingView(QWidget* parent = nullptr);

    // The rows to draw: `shown` is the log's filter over `model`.
    void setSource(const ExchangeLogModel* model, const QAbstractItemModel* shown);

    // The figures as they stand (brought up to date first when they wait).
    const TimingFigures& figures();
    // Empty on success, else why.
    QString savePng(const QString& path);
    QString saveSvg(const QString& path);

    QSize sizeHint() const override { return {520, 340}; }

    // While rows come, the picture is painted again at most this often.
    static constexpr int kRepaintMs = 100;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void rowsAdded(int first, int last);
    void rebuild();
    void addRow(int shownRow);
    void changed();
    // A repaint within kRepaintMs, however many rows come meanwhile.
    void updateSoon();

    const ExchangeLogModel* m_model = nullptr;
    const QAbstractItemModel* m_shown = nullptr;
    TimingFigures m_figures;
    // Nothing is counted while hidden; the figures are made again on show.
    bool m_stale = true;
    bool m_updatePending = false;
};

// Time code continuity for the window: events become rows of the exchange
// log, and their count a line under its statistics strip (shown once there
// is one). Clear starts the count again.
class ContinuityLog final : public QObject {
    Q_OBJECT

public:
    ContinuityLog(ExchangeLogPane& pane, QObject* parent);
    ContinuityWatch& watch() { return m_watch; }
    QLabel* countLabel() const { return m_count; }

private:
    void showCount();

    ExchangeLogPane& m_pane;
    ContinuityWatch m_watch;
    QLabel* m_count = nullptr;
};

} // namespace deckhand
