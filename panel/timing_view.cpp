// SPDX-License-Identifier: MIT
// The Timing dock's picture.
#include "panel/timing_view.h"

#include "app/output_file.h"
#include "panel/exchange_log_model.h"
#include "panel/exchange_log_pane.h"

#include <QAbstractProxyModel>
#include <QBuffer>
#include <QByteArray>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSvgGenerator>
#include <QTimer>

namespace deckhand {
namespace {

// Paints round-trip figures taken from an exchange log and counts time code continuity events
// beside that log. Changes to the shown rows either add to the held figures or mark them stale.
// Painting and both save routes go through figures(), which counts all rows again if they are
// stale, and then hand the result to one plot routine through PainterCanvas. The continuity part
// is separate: its watch's events go into the log pane as rows, and each one refreshes a count
// label.
QColor qColour(Rgb c) {
    return {c.r, c.g, c.b};
}

} // namespace

void PainterCanvas::fillRect(double x, double y, double w, double h, Rgb colour) {
    m_painter.fillRect(QRectF(x, y, w, h), qColour(colour));
}

void PainterCanvas::line(double x1, double y1, double x2, double y2, Rgb colour, double width,
                         bool dashed) {
    QPen pen(qColour(colour), width);
    if (dashed) pen.setStyle(Qt::DashLine);
    m_painter.setPen(pen);
    m_painter.drawLine(QPointF(x1, y1), QPointF(x2, y2));
}

// QPainter takes the left end of the baseline, so the anchor is turned into an x by measuring the
// words. With x = 100 and a width of 40, Start draws from 100, Middle from 80 and the remaining
// case from 60.
void PainterCanvas::text(double x, double y, std::string_view text, Rgb colour, double size,
                         TextAnchor anchor) {
    QFont font = m_painter.font();
    // Pixel sizes are whole numbers, so a fraction is dropped: 11.9 becomes 11.
    font.setPixelSize(static_cast<int>(size));
    m_painter.setFont(font);
    m_painter.setPen(qColour(colour));
    const QString words = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    const double width = QFontMetricsF(font).horizontalAdvance(words);
    const double left = anchor == TextAnchor::Start    ? x
                        : anchor == TextAnchor::Middle ? x - width / 2
                                                       : x - width;
    m_painter.drawText(QPointF(left, y), words);
}

TimingView::TimingView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("timingView"));
    setAccessibleName(tr("Round trip histogram and timeline"));
    setMinimumSize(320, 220);
}

// Neither model is owned here; both pointers are read again on each recount.
void TimingView::setSource(const ExchangeLogModel* model, const QAbstractItemModel* shown) {
    m_model = model;
    m_shown = shown;
    connect(shown, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { rowsAdded(first, last); });
    connect(shown, &QAbstractItemModel::rowsRemoved, this, &TimingView::changed);
    connect(shown, &QAbstractItemModel::modelReset, this, &TimingView::changed);
    connect(shown, &QAbstractItemModel::layoutChanged, this, &TimingView::changed);
    m_stale = true;
}

// The figures are only added to, never reduced, so a removal, reset or new layout needs a full
// recount. It waits until figures() is next called.
void TimingView::changed() {
    m_stale = true;
    if (isVisible()) update();
}

void TimingView::rowsAdded(int first, int last) {
    // Hidden, the rows are only noted: they are counted again on show.
    if (!isVisible()) {
        m_stale = true;
        return;
    }
    // A recount is already due and will take in these rows, so only the repaint is requested.
    if (m_stale) {
        updateSoon();
        return;
    }
    // Rows come at the end as the log grows; anywhere else, count again.
    if (last != m_shown->rowCount() - 1) {
        m_stale = true;
    } else {
        for (int row = first; row <= last; ++row)
            addRow(row);
    }
    updateSoon();
}

void TimingView::updateSoon() {
    // Polling adds a row every few milliseconds: the picture is painted a
    // few times a second, not once a row, so that showing it costs the
    // poll's cadence next to nothing.
    if (m_updatePending) return;
    m_updatePending = true;
    // The flag is cleared before update(), so a row arriving later starts a new wait. With `this`
    // as context, the timer does not fire into a destroyed view.
    QTimer::singleShot(kRepaintMs, this, [this] {
        m_updatePending = false;
        update();
    });
}

// The ring is indexed by source row, so a filtered row is mapped back first: if the filter hides
// source rows 0 and 1, shown row 0 reads ring row 2. An invalid mapping gives -1 and is dropped by
// the range check.
void TimingView::addRow(int shownRow) {
    const auto* proxy = qobject_cast<const QAbstractProxyModel*>(m_shown);
    const int source =
        proxy != nullptr ? proxy->mapToSource(m_shown->index(shownRow, 0)).row() : shownRow;
    if (source < 0 || source >= static_cast<int>(m_model->ring().size())) return;
    const LogRow& row = m_model->ring().row(static_cast<size_t>(source));
    // Only trips that brought a reply: silence says nothing of the deck's time.
    if (row.replyLength == 0 || row.writeFailed || row.lineLost) return;
    // Only the place the sent bytes are read from differs; both times come from the row either
    // way.
    if (row.whole) {
        m_figures.add(commandKind(row.whole->sent), row.roundTripUs, row.wallClockMs);
        return;
    }
    m_figures.add(commandKind(Bytes(row.sent.data(), row.sentLength)), row.roundTripUs,
                  row.wallClockMs);
}

void TimingView::rebuild() {
    m_figures.clear();
    // Cleared before the check for missing models: with no source, empty figures are the current
    // ones, and setSource marks them stale again.
    m_stale = false;
    if (m_shown == nullptr || m_model == nullptr) return;
    const int rows = m_shown->rowCount();
    for (int row = 0; row < rows; ++row)
        addRow(row);
}

const TimingFigures& TimingView::figures() {
    if (m_stale) rebuild();
    return m_figures;
}

void TimingView::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    PainterCanvas canvas(painter);
    paintTimingPlot(canvas, figures(), width(), height());
}

// Changes made while hidden request no repaint, so one is requested here.
void TimingView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    update();
}

namespace {

// `bytes` as the whole of `path` (a link there is replaced, not followed);
// the reason in words when that failed.
QString writtenWhole(const QString& path, const QByteArray& bytes) {
    std::string error;
    if (writeWholeFile(path.toLocal8Bit().toStdString(),
                       std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())),
                       error))
        return {};
    return QString::fromLocal8Bit(error.c_str());
}

} // namespace

QString TimingView::savePng(const QString& path) {
    QImage image(size().expandedTo(sizeHint()), QImage::Format_ARGB32);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        PainterCanvas canvas(painter);
        paintTimingPlot(canvas, figures(), image.width(), image.height());
    }
    // Made in memory, then written by the one writer of the programs' files.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return tr("cannot write %1").arg(path);
    return writtenWhole(path, bytes);
}

QString TimingView::saveSvg(const QString& path) {
    const QSize picture = size().expandedTo(sizeHint());
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly)) return tr("cannot write %1").arg(path);
    QSvgGenerator generator;
    generator.setOutputDevice(&buffer);
    generator.setSize(picture);
    generator.setViewBox(QRect(QPoint(0, 0), picture));
    generator.setTitle(tr("Deckhand round trips"));
    QPainter painter;
    if (!painter.begin(&generator)) return tr("cannot write %1").arg(path);
    PainterCanvas canvas(painter);
    paintTimingPlot(canvas, figures(), picture.width(), picture.height());
    if (!painter.end()) return tr("cannot write %1").arg(path);
    return writtenWhole(path, bytes);
}

void TimingView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.addAction(tr("Save as PNG\u2026"));
    QAction* svg = menu.addAction(tr("Save as SVG\u2026"));
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen == nullptr) return;
    // The menu choice decides the format, whatever extension the user types.
    const bool asSvg = chosen == svg;
    const QString path = QFileDialog::getSaveFileName(
        this, tr("Save the timing picture"), asSvg ? tr("timing.svg") : tr("timing.png"),
        asSvg ? tr("SVG pictures (*.svg)") : tr("PNG pictures (*.png)"));
    if (path.isEmpty()) return;
    const QString problem = asSvg ? saveSvg(path) : savePng(path);
    if (!problem.isEmpty()) QMessageBox::warning(this, tr("Save the timing picture"), problem);
}

ContinuityLog::ContinuityLog(ExchangeLogPane& pane, QObject* parent)
    : QObject(parent), m_pane(pane) {
    setObjectName(QStringLiteral("continuityLog"));
    m_count = new QLabel(&pane);
    m_count->setObjectName(QStringLiteral("continuityCount"));
    m_count->setAccessibleName(tr("Time code continuity events"));
    m_count->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_count->hide();
    if (pane.layout() != nullptr) pane.layout()->addWidget(m_count);
    // The record goes to the pane directly, so an event becomes a row without passing through the
    // window's list of observers.
    m_watch.onEvent([this](const ExchangeRecord& record) {
        m_pane.exchanged(record);
        showCount();
    });
    // Clearing the log also resets the checker; the label stays hidden until the next event shows
    // it.
    connect(pane.clearButton(), &QPushButton::clicked, this, [this] {
        m_watch.reset();
        m_count->hide();
    });
}

void ContinuityLog::showCount() {
    const ContinuityChecker& c = m_watch.checker();
    m_count->setText(tr("Time code continuity at play: %1 repeats, %2 skips, %3 backward jumps")
                         .arg(c.repeats())
                         .arg(c.skips())
                         .arg(c.backwardJumps()));
    m_count->show();
}

} // namespace deckhand
