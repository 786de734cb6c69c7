// SPDX-License-Identifier: MIT
// The main window and the routing of its controls' actions.
#include "panel/deckhand_window.h"
#include "panel/deliberate_choice.h"

#include "app/poll_period.h"
#include "app/serial_controller.h"
#include "panel/lamp_button.h"
#include "panel/line_watch.h"
#include "panel/network_port_dialog.h"
#include "panel/own_backdrop.h"
#include "panel/port_watch.h"
#include "panel/qt_controls.h"
#include "panel/send_panel.h"
#include "panel/status_line.h"
#include "panel/timing_view.h"
#include "protocol/catalogue.h"
#include "ui_deckhand_window.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDockWidget>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <string_view>
#include <utility>

namespace deckhand {

DeckhandWindow::DeckhandWindow(SerialController& controller, QWidget* parent)
    : QMainWindow(parent), m_controller(controller), m_ui(std::make_unique<Ui::DeckhandWindow>()) {
    m_ui->setupUi(this);
    // Before anything shows a message in it.
    setStatusBar(new StatusLine(this));
    fillCommandPopup();
    styleFields();

    m_panel = std::make_unique<QtPanel>(*m_ui, this);
    m_panel->statusLine = qobject_cast<StatusLine*>(statusBar());
    buildSendPanel();
    buildOptionsMenu();

    connectActions();
    m_portWatch = std::make_unique<PortWatch>(m_controller, m_ui->menuFile, m_ui->actionOpenPort);
    placeExchangeViews();
    m_lineWatch = std::make_unique<LineWatch>(m_controller, *m_panel, m_exchangeViews,
                                              m_ui->menuFile, m_portWatch->rescanAction(), this);
    // Not even its shortcut opens the controller's line while a line is watched.
    connect(m_lineWatch.get(), &LineWatch::watchingChanged, this, [this](bool watching) {
        for (QAction* action : m_controllerActions)
            action->setEnabled(!watching);
    });
    placeOptions();
    DeliberateChoice::install(m_ui->serialPortsPopup);
    DeliberateChoice::install(m_ui->commandPopup);
    m_controller.connectPanel(*m_panel);
    m_controller.start();

    // The log spans the bottom; the status grid and the send panel stand
    // beside the controls, which keep their own height so that the log
    // takes what the window has to spare.
    setCorner(Qt::BottomLeftCorner, Qt::BottomDockWidgetArea);
    setCorner(Qt::BottomRightCorner, Qt::BottomDockWidgetArea);
    centralWidget()->setMaximumHeight(centralWidget()->sizeHint().height());
    addDock(m_statusBitsDock, {Qt::RightDockWidgetArea});
    addDock(m_sendDock, {Qt::RightDockWidgetArea, m_statusBitsDock, DockPlace::Side::Below});
    addDock(m_exchangeLogDock, {Qt::BottomDockWidgetArea});
    fitScreen();
}

void DeckhandWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (m_shownBefore) return;
    m_shownBefore = true;
    // Dock sizes asked for before the first layout are only partly kept:
    // ask again once the window has its size, unless a kept arrangement
    // says otherwise.
    // The first size again, now that every widget has its final minimum.
    if (!m_restoredGeometry)
        fitScreen();
    else
        keepOnScreen(); // the frame is known now
    if (!m_restoredState) QTimer::singleShot(0, this, &DeckhandWindow::sizeDocks);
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

namespace {

// Changed when the docks change so much that an arrangement kept by an
// older Deckhand no longer makes sense.
constexpr int kLayoutVersion = 1;

} // namespace

void DeckhandWindow::rememberLayout() {
    m_keepsLayout = true;
    QSettings settings;
    const SavedLayout saved = loadLayout(settings);
    // A layout kept on a larger screen, or on one no longer there, is
    // brought inside this one.
    if (!saved.geometry.isEmpty() && restoreGeometry(saved.geometry)) {
        m_restoredGeometry = true;
        keepOnScreen();
    }
    if (!saved.state.isEmpty()) m_restoredState = restoreState(saved.state, kLayoutVersion);
}

DeckhandWindow::~DeckhandWindow() {
    // A watch still running ends while the views it feeds are still here.
    m_lineWatch.reset();
    // The controller outlives the window: no exchange may reach the views.
    m_controller.setExchangeObserver(nullptr);
}

void DeckhandWindow::placeExchangeViews() {
    m_exchangeLog = new ExchangeLogPane(ExchangeLogModel::kDefaultCapacity, this);
    m_exchangeLogDock = new QDockWidget(tr("Exchange Log"), this);
    m_exchangeLogDock->setObjectName(QStringLiteral("exchangeLogDock"));
    m_exchangeLogDock->setAccessibleName(tr("Exchange log"));
    m_exchangeLogDock->setWidget(m_exchangeLog);

    m_statusBits = new StatusBitsView(this);
    m_statusBitsDock = new QDockWidget(tr("Deck Status"), this);
    m_statusBitsDock->setObjectName(QStringLiteral("statusBitsDock"));
    m_statusBitsDock->setAccessibleName(tr("Deck status"));
    // The grid is wide; on a small screen it scrolls rather than widening the
    // window past the screen.
    auto* statusScroll = new QScrollArea(m_statusBitsDock);
    statusScroll->setObjectName(QStringLiteral("statusBitsScroll"));
    statusScroll->setAccessibleName(tr("Deck status grid"));
    statusScroll->setFrameShape(QFrame::NoFrame);
    statusScroll->setWidgetResizable(true);
    statusScroll->setWidget(m_statusBits);
    m_statusBitsDock->setWidget(statusScroll);

    // Hidden until asked for: it counts nothing while hidden.
    auto* timing = new TimingView(this);
    timing->setSource(&m_exchangeLog->model(), &m_exchangeLog->filter());
    auto* timingDock = new QDockWidget(tr("Timing"), this);
    timingDock->setObjectName(QStringLiteral("timingDock"));
    timingDock->setAccessibleName(tr("Timing"));
    timingDock->setWidget(timing);
    addDockWidget(Qt::RightDockWidgetArea, timingDock);
    timingDock->hide();

    m_exchangeViews.add(m_exchangeLog);
    m_exchangeViews.addStatusBits(m_statusBits);
    auto* continuity = new ContinuityLog(*m_exchangeLog, this);
    m_exchangeViews.add(&continuity->watch());
    m_panel->statusBits = m_statusBits;
    m_controller.setExchangeObserver(&m_exchangeViews);

    auto* save = new QAction(tr("Save Log\u2026"), this);
    save->setObjectName(QStringLiteral("actionSaveLog"));
    save->setShortcut(QKeySequence::Save);
    connect(save, &QAction::triggered, this, &DeckhandWindow::saveLog);
    m_ui->menuFile->insertAction(m_ui->actionQuit, save);
    m_ui->menuFile->insertSeparator(m_ui->actionQuit);

    QMenu* view = new QMenu(tr("&View"), this);
    view->setObjectName(QStringLiteral("menuView"));
    view->addAction(m_exchangeLogDock->toggleViewAction());
    view->addAction(m_statusBitsDock->toggleViewAction());
    view->addAction(timingDock->toggleViewAction());
    view->addSeparator();
    auto* reset = view->addAction(tr("Reset Layout"));
    reset->setObjectName(QStringLiteral("actionResetLayout"));
    connect(reset, &QAction::triggered, this, &DeckhandWindow::resetLayout);
    menuBar()->insertMenu(m_ui->menuHelp->menuAction(), view);
}

void DeckhandWindow::placeOptions() {
    // The Options menu that buildOptionsMenu made, below its guard.
    QMenu* menu = findChild<QMenu*>(QStringLiteral("menuOptions"));
    if (menu == nullptr) {
        menu = new QMenu(tr("&Options"), this);
        menu->setObjectName(QStringLiteral("menuOptions"));
        menuBar()->insertMenu(m_ui->menuHelp->menuAction(), menu);
    } else {
        menu->addSeparator();
    }
    m_showPollRows = menu->addAction(tr("Show Poll Rows in the Log"));
    m_showPollRows->setObjectName(QStringLiteral("actionShowPollRows"));
    m_releaseInBackground = menu->addAction(tr("Release the Port in the Background"));
    m_releaseInBackground->setObjectName(QStringLiteral("actionReleaseInBackground"));
    for (QAction* action : {m_showPollRows, m_releaseInBackground})
        action->setCheckable(true);
    buildPollPeriodMenu(*menu);

    QSettings settings;
    setOptions(loadOptions(settings));
    // The operator's choice is kept at once; the log's own check box shows
    // the same choice and is kept too.
    const auto keep = [this](const Options& options) {
        setOptions(options);
        QSettings kept;
        saveOptions(kept, m_options);
    };
    connect(m_showPollRows, &QAction::triggered, this, [this, keep](bool on) {
        Options options = m_options;
        options.showPollRows = on;
        keep(options);
    });
    connect(m_releaseInBackground, &QAction::triggered, this, [this, keep](bool on) {
        Options options = m_options;
        options.releaseInBackground = on;
        keep(options);
    });
    connect(m_exchangeLog->hidePollsBox(), &QCheckBox::clicked, this, [this, keep](bool hide) {
        Options options = m_options;
        options.showPollRows = !hide;
        keep(options);
    });
    connect(m_pollPeriods, &QActionGroup::triggered, this, [this, keep](QAction* chosen) {
        Options options = m_options;
        options.pollPeriod = chosen->data().toString().toStdString();
        keep(options);
    });
}

void DeckhandWindow::buildPollPeriodMenu(QMenu& options) {
    QMenu* menu = options.addMenu(tr("Poll Period"));
    menu->setObjectName(QStringLiteral("menuPollPeriod"));
    m_pollPeriods = new QActionGroup(menu);
    m_pollPeriods->setExclusive(true);
    for (const PollPeriodChoice& choice : kPollPeriodChoices) {
        const QString key = QString::fromLatin1(choice.key.data(), qsizetype(choice.key.size()));
        QAction* action = menu->addAction(
            QString::fromLatin1(choice.title.data(), qsizetype(choice.title.size())));
        action->setObjectName(QStringLiteral("actionPollPeriod-") + key);
        action->setData(key);
        action->setCheckable(true);
        m_pollPeriods->addAction(action);
    }
}

void DeckhandWindow::setOptions(const Options& options) {
    m_options = options;
    m_showPollRows->setChecked(options.showPollRows);
    m_releaseInBackground->setChecked(options.releaseInBackground);
    m_exchangeLog->setHidePolls(!options.showPollRows);
    const PollPeriodChoice& period = pollPeriodChoice(options.pollPeriod);
    for (QAction* action : m_pollPeriods->actions())
        action->setChecked(action->data().toString().toStdString() == period.key);
    m_controller.setPollPeriod(period.seconds);
}

void DeckhandWindow::saveLog() {
    QString filter;
    const QString path =
        QFileDialog::getSaveFileName(this, tr("Save Log"), QStringLiteral("deckhand-log.csv"),
                                     tr("CSV (*.csv);;JSON Lines (*.jsonl)"), &filter);
    if (path.isEmpty()) return;
    const QString error = m_exchangeLog->saveTo(path, logFormatFor(path, filter));
    if (error.isEmpty()) return;
    auto* box = new QMessageBox(QMessageBox::Warning, tr("Save Log"), error, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("saveLogFailed"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void DeckhandWindow::watchPorts(PortMonitor& monitor) {
    m_portWatch->watch(monitor);
}

void DeckhandWindow::fillCommandPopup() {
    QComboBox* popup = m_ui->commandPopup;
    popup->clear();
    // Each item carries its command index; the deck's own replies have no
    // title and are not offered.
    for (int index = 0; index < kCommandCount; ++index) {
        const std::string_view title = kCommands[static_cast<size_t>(index)].popupTitle;
        if (!title.empty())
            popup->addItem(QString::fromLatin1(title.data(), qsizetype(title.size())), index);
    }
    popup->setCurrentIndex(0);
}

void DeckhandWindow::styleFields() {
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    for (QLineEdit* field : {m_ui->xmtStatus, m_ui->rcvStatus, m_ui->roundTripTime})
        field->setFont(mono);
    // Room for the longest reply: 18 bytes of four characters each plus a mark.
    m_ui->rcvStatus->setMinimumWidth(QFontMetrics(mono).horizontalAdvance(QString(60, u'0')));

    QFont timecode = mono;
    timecode.setPointSize(24);
    timecode.setBold(true);
    m_ui->tcStatus->setFont(timecode);
    // A time code display reads like the deck's own counter.
    m_ui->tcStatus->setStyleSheet(
        QStringLiteral("QLineEdit { background-color: #15191d; color: #ffb22e;"
                       " border: 1px solid #3a4149; border-radius: 4px; padding: 2px 8px; }"));
    m_ui->tcStatus->setMinimumWidth(QFontMetrics(timecode).horizontalAdvance(QString(14, u'0')));
    // These change on every poll step: each repaints alone, not its group box
    // and the window under it.
    for (QWidget* field :
         std::initializer_list<QWidget*>{m_ui->xmtStatus, m_ui->rcvStatus, m_ui->roundTripTime,
                                         m_ui->portStatus, m_ui->tcStatus})
        paintOwnBackdrop(field);
}

void DeckhandWindow::connectActions() {
    SerialController& c = m_controller;
    QtPanel& panel = *m_panel;
    connect(m_ui->serialPortsPopup, &QComboBox::activated, this,
            [&panel, &c](int) { c.choosePort(panel.serialPortsPopup.selectedTag()); });
    connect(m_ui->portOpenButton, &QPushButton::clicked, this, [&c] { c.toggleLine(); });
    connect(m_ui->commandPopup, &QComboBox::activated, this, [this, &panel, &c](int) {
        const int index = panel.commandPopup.selectedTag();
        if (index >= 0 && index < kCommandCount &&
            !allowSend(kCommands[static_cast<size_t>(index)].message))
            return;
        c.issueCommand(index);
    });
    const std::pair<QPushButton*, Transport> transports[] = {
        {m_ui->stopButton, Transport::Stop},
        {m_ui->playButton, Transport::Play},
        {m_ui->rewindButton, Transport::Rewind},
        {m_ui->fastfwdButton, Transport::FastFwd}};
    for (const auto& [button, transport] : transports) {
        connect(button, &QPushButton::clicked, this,
                [&c, which = transport] { c.issueCommand(which); });
    }
    // clicked, not stateChanged: only the operator's tick is an action.
    connect(m_ui->autoStatusButton, &QCheckBox::clicked, this,
            [&panel, &c] { c.switchAutoStatus(panel.autoStatusButton.intValue()); });

    connect(m_ui->actionOpenPort, &QAction::triggered, this, [&c] { c.toggleLine(); });
    addNetworkPortAction();
    m_controllerActions = {m_ui->actionOpenPort};
    // Closing the last window ends the application, after the controller agreed.
    connect(m_ui->actionQuit, &QAction::triggered, this, &QWidget::close);
    connect(m_ui->actionAbout, &QAction::triggered, this, &DeckhandWindow::showAbout);
    connect(m_ui->menuFile, &QMenu::aboutToShow, this, &DeckhandWindow::validateMenu);
}

void DeckhandWindow::addNetworkPortAction() {
    auto* action = new QAction(tr("Add &Network Port…"), this);
    action->setObjectName(QStringLiteral("actionAddNetworkPort"));
    // Below Open or Close Port, above the separator before Quit.
    const QList<QAction*> items = m_ui->menuFile->actions();
    const qsizetype open = items.indexOf(m_ui->actionOpenPort);
    m_ui->menuFile->insertAction(open + 1 < items.size() ? items[open + 1] : nullptr, action);
    connect(action, &QAction::triggered, this, [this] {
        // Window-modal and not blocking, as About is, so that polling goes on.
        auto* dialog = new NetworkPortDialog(this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(dialog, &QDialog::accepted, this,
                [this, dialog] { m_controller.addPort(dialog->portName()); });
        dialog->open();
    });
}

void DeckhandWindow::validateMenu() {
    // The controller's menu items are available once the menu opens, except
    // while a line is watched (nothing is written then).
    for (QAction* action : m_controllerActions)
        action->setEnabled(!m_lineWatch->watching());
}

namespace {

const QString kConfirmKey = QStringLiteral("options/confirmRecordEject");

QSettings settings() {
    return QSettings(QStringLiteral("Deckhand"), QStringLiteral("deckhand"));
}

} // namespace

void DeckhandWindow::buildSendPanel() {
    // The time code's source, small, inside the large field's right edge so
    // that nothing around it moves.
    m_tcSource = new QLabel(m_ui->tcStatus);
    m_tcSource->setObjectName(QStringLiteral("tcSource"));
    m_tcSource->setAccessibleName(tr("Time code source"));
    m_tcSource->setStyleSheet(
        QStringLiteral("QLabel { color: #8a939c; background: transparent; }"));
    auto* inside = new QHBoxLayout(m_ui->tcStatus);
    inside->setContentsMargins(0, 0, 10, 4);
    inside->addStretch(1);
    inside->addWidget(m_tcSource, 0, Qt::AlignRight | Qt::AlignBottom);
    m_panel->tcSource = m_tcSource;

    m_sendPanel = new SendPanel([this](std::vector<uint8_t> message) {
        if (!allowSend(message)) return;
        m_controller.sendWholeMessage(std::move(message));
    });
    auto* dock = new QDockWidget(tr("Send"), this);
    dock->setObjectName(QStringLiteral("sendDock"));
    dock->setAccessibleName(tr("Send dock"));
    dock->setFeatures(QDockWidget::DockWidgetMovable);
    // Beside the controls the panel would hold the window wider than a small
    // screen; there it scrolls instead.
    auto* sendScroll = new QScrollArea(dock);
    sendScroll->setObjectName(QStringLiteral("sendScroll"));
    sendScroll->setFrameShape(QFrame::NoFrame);
    sendScroll->setWidgetResizable(true);
    sendScroll->setWidget(m_sendPanel);
    dock->setWidget(sendScroll);
    // Rows close together: the panel takes only the height its controls need.
    if (auto* grid = qobject_cast<QGridLayout*>(m_sendPanel->layout())) {
        grid->setVerticalSpacing(2);
        grid->setContentsMargins(6, 2, 6, 2);
    }
    m_sendDock = dock;
    m_panel->sendPanel = m_sendPanel;
}

void DeckhandWindow::buildOptionsMenu() {
    auto* options = new QMenu(tr("&Options"), this);
    options->setObjectName(QStringLiteral("menuOptions"));
    options->setAccessibleName(tr("Options"));
    menuBar()->insertMenu(m_ui->menuHelp->menuAction(), options);
    m_confirmRecordEject = options->addAction(tr("Confirm Record and Eject"));
    m_confirmRecordEject->setObjectName(QStringLiteral("actionConfirmRecordEject"));
    m_confirmRecordEject->setCheckable(true);
    m_confirmRecordEject->setChecked(settings().value(kConfirmKey, false).toBool());
    connect(m_confirmRecordEject, &QAction::toggled, this,
            [](bool on) { settings().setValue(kConfirmKey, on); });
    m_confirm = [this](const QString& command) {
        return QMessageBox::question(this, tr("Deckhand"),
                                     tr("Send %1 to the deck?").arg(command)) == QMessageBox::Yes;
    };
}

bool DeckhandWindow::confirmsRecordAndEject() const {
    return m_confirmRecordEject != nullptr && m_confirmRecordEject->isChecked();
}

bool DeckhandWindow::allowSend(std::span<const uint8_t> message) {
    if (!confirmsRecordAndEject() || message.size() < 2 || message[0] != 0x20) return true;
    if (message[1] == kRecordMsg[1]) return m_confirm(tr("Record"));
    if (message[1] == kEjectMsg[1]) return m_confirm(tr("Eject"));
    return true;
}

QString DeckhandWindow::aboutText() {
    return QStringLiteral("<h3>Deckhand %1</h3>"
                          "<p>Tests the remote control of broadcast tape decks over the Sony "
                          "9-pin (RS-422) protocol.</p>"
                          "<p>Released under the MIT licence.</p>"
                          "<p><a href=\"%2\">%2</a></p>")
        .arg(QStringLiteral(DECKHAND_VERSION), QStringLiteral(DECKHAND_HOMEPAGE));
}

void DeckhandWindow::showAbout() {
    // Window-modal and not blocking, so that polling goes on behind it.
    auto* box = new QMessageBox(QMessageBox::NoIcon, tr("About Deckhand"), aboutText(),
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("aboutBox"));
    box->setTextFormat(Qt::RichText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void DeckhandWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    // The watched ports are put back as the controller's line is.
    m_lineWatch->stop();
    if (m_keepsLayout) {
        QSettings settings;
        saveLayout(settings, {saveGeometry(), saveState(kLayoutVersion)});
    }
}

} // namespace deckhand
