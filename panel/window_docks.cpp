// SPDX-License-Identifier: MIT
// The window's docks and layout: the docks made and placed, the first size,
// Reset Layout, and the arrangement kept from one run to the next.
#include "panel/deckhand_window.h"

#include "app/serial_controller.h"
#include "panel/send_panel.h"
#include "panel/timing_view.h"

#include <QDockWidget>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace deckhand {

namespace {

// Changed when the docks change so much that an arrangement kept by an
// older Deckhand no longer makes sense.
constexpr int kLayoutVersion = 1;

// A dock named for the layout's memory and for screen readers.
QDockWidget* makeDock(const QString& title, const QString& name, const QString& accessibleName,
                      QWidget* window) {
    auto* dock = new QDockWidget(title, window);
    dock->setObjectName(name);
    dock->setAccessibleName(accessibleName);
    return dock;
}

// `content` in a frameless scroll area that gives it all the room it has.
QScrollArea* scrolled(QWidget* content, const QString& name, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName(name);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(content);
    return scroll;
}

} // namespace

void DeckhandWindow::buildSendPanel() {
    m_sendPanel = new SendPanel([this](std::vector<uint8_t> message) {
        if (!allowSend(message)) return;
        m_controller.sendWholeMessage(std::move(message));
    });
    m_sendDock = makeDock(tr("Send"), QStringLiteral("sendDock"), tr("Send dock"), this);
    m_sendDock->setFeatures(QDockWidget::DockWidgetMovable);
    // Beside the controls the panel would hold the window wider than a small
    // screen; there it scrolls instead.
    m_sendDock->setWidget(scrolled(m_sendPanel, QStringLiteral("sendScroll"), m_sendDock));
    // Rows close together: the panel takes only the height its controls need.
    if (auto* grid = qobject_cast<QGridLayout*>(m_sendPanel->layout())) {
        grid->setVerticalSpacing(2);
        grid->setContentsMargins(6, 2, 6, 2);
    }
}

void DeckhandWindow::placeExchangeViews() {
    m_exchangeLog = new ExchangeLogPane(ExchangeLogModel::kDefaultCapacity, this);
    m_exchangeLogDock =
        makeDock(tr("Exchange Log"), QStringLiteral("exchangeLogDock"), tr("Exchange log"), this);
    m_exchangeLogDock->setWidget(m_exchangeLog);

    m_statusBits = new StatusBitsView(this);
    m_statusBitsDock =
        makeDock(tr("Deck Status"), QStringLiteral("statusBitsDock"), tr("Deck status"), this);
    // The grid is wide; on a small screen it scrolls rather than widening the
    // window past the screen.
    QScrollArea* statusScroll =
        scrolled(m_statusBits, QStringLiteral("statusBitsScroll"), m_statusBitsDock);
    statusScroll->setAccessibleName(tr("Deck status grid"));
    m_statusBitsDock->setWidget(statusScroll);

    // Hidden until asked for: it counts nothing while hidden.
    auto* timing = new TimingView(this);
    timing->setSource(&m_exchangeLog->model(), &m_exchangeLog->filter());
    m_timingDock = makeDock(tr("Timing"), QStringLiteral("timingDock"), tr("Timing"), this);
    m_timingDock->setWidget(timing);
    addDockWidget(Qt::RightDockWidgetArea, m_timingDock);
    m_timingDock->hide();

    // The controller feeds the status grid itself (QtPanel::showDeckStatus);
    // a watched line's exchanges reach it with the log.
    auto* continuity = new ContinuityLog(*m_exchangeLog, this);
    m_exchangeViews.add(m_exchangeLog);
    m_exchangeViews.add(&continuity->watch());
    m_watchedViews.add(m_exchangeLog);
    m_watchedViews.addStatusBits(m_statusBits);
    m_watchedViews.add(&continuity->watch());
    m_controller.setExchangeObserver(&m_exchangeViews);
}

void DeckhandWindow::fitScreen() {
    const QScreen* shown = screen();
    if (shown == nullptr) return;
    const QRect room = roomOn(*shown);
    const QSize wanted = sizeHint().expandedTo(room.size() * 9 / 10).boundedTo(room.size());
    setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, wanted, room));
}

QRect DeckhandWindow::roomOn(const QScreen& screen) const {
    // Less the frame the window system draws around the window, where known.
    const QRect frame = frameGeometry();
    const QRect inner = geometry();
    return screen.availableGeometry().marginsRemoved(
        QMargins(inner.left() - frame.left(), inner.top() - frame.top(),
                 frame.right() - inner.right(), frame.bottom() - inner.bottom()));
}

void DeckhandWindow::keepOnScreen() {
    if (isMaximized() || isFullScreen()) return;
    const QScreen* target = QGuiApplication::screenAt(geometry().center());
    if (target == nullptr) target = screen();
    if (target == nullptr) return;
    const QRect room = roomOn(*target);
    QRect box = geometry();
    box.setSize(box.size().boundedTo(room.size()));
    box.moveLeft(std::clamp(box.left(), room.left(), room.left() + room.width() - box.width()));
    box.moveTop(std::clamp(box.top(), room.top(), room.top() + room.height() - box.height()));
    if (box != geometry()) setGeometry(box);
}

void DeckhandWindow::addDock(QDockWidget* dock, DockPlace place) {
    m_docks.emplace_back(dock, place);
    placeDock(dock, place);
}

void DeckhandWindow::placeDock(QDockWidget* dock, const DockPlace& place) {
    if (place.nextTo == nullptr)
        addDockWidget(place.area, dock);
    else if (place.side == DockPlace::Side::Tabbed)
        tabifyDockWidget(place.nextTo, dock);
    else
        splitDockWidget(place.nextTo, dock,
                        place.side == DockPlace::Side::Below ? Qt::Vertical : Qt::Horizontal);
    dock->show();
}

void DeckhandWindow::placeDocks() {
    // Docked again while still in the layout: once taken out, a floating
    // dock would stay a window of its own.
    for (const auto& [dock, place] : m_docks)
        dock->setFloating(false);
    for (const auto& [dock, place] : m_docks)
        removeDockWidget(dock);
    for (const auto& [dock, place] : m_docks)
        placeDock(dock, place);
}

void DeckhandWindow::sizeDocks() {
    // Sizes are only known once the window is laid out on the screen.
    if (!isVisible() || !m_statusBitsDock->isVisible() || m_statusBitsDock->isFloating()) return;
    // The status grid whole, as far as the controls can give up width for
    // it; the send panel below it takes the rest of the column.
    const QSize grid = m_statusBits->sizeHint();
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const int spare = centralWidget()->width() - centralWidget()->minimumSizeHint().width();
    // The send panel below needs its whole width too, lest its buttons scroll
    // out of sight.
    const int wanted = std::max(grid.width(), m_sendPanel->minimumSizeHint().width()) + scrollBar;
    const int wide = std::min(wanted, m_statusBitsDock->width() + std::max(spare, 0));
    resizeDocks({m_statusBitsDock}, {wide}, Qt::Horizontal);
    // The dock's title bar and frame around the grid.
    const int chrome = m_statusBitsDock->height() - m_statusBitsDock->widget()->height();
    resizeDocks({m_statusBitsDock}, {grid.height() + std::max(chrome, 0) + 4}, Qt::Vertical);
}

void DeckhandWindow::resetLayout() {
    placeDocks();
    fitScreen();
    // Once the docks are laid out again at the window's new size.
    layout()->activate();
    sizeDocks();
    QTimer::singleShot(0, this, &DeckhandWindow::sizeDocks);
}

void DeckhandWindow::rememberLayout() {
    m_keepsLayout = true;
    QSettings settings = openSettings();
    const SavedLayout saved = loadLayout(settings);
    // A layout kept on a larger screen, or on one no longer there, is
    // brought inside this one.
    if (!saved.geometry.isEmpty() && restoreGeometry(saved.geometry)) {
        m_restoredGeometry = true;
        keepOnScreen();
    }
    if (!saved.state.isEmpty()) m_restoredState = restoreState(saved.state, kLayoutVersion);
}

void DeckhandWindow::keepLayout() {
    if (!m_keepsLayout) return;
    QSettings settings = openSettings();
    saveLayout(settings, {saveGeometry(), saveState(kLayoutVersion)});
}

} // namespace deckhand
