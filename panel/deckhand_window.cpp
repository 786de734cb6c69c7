// SPDX-License-Identifier: MIT
// The main window: its widgets, the panel over them, and the routing of its
// controls' actions to the controller.
#include "panel/deckhand_window.h"

#include "app/serial_controller.h"
#include "panel/deliberate_choice.h"
#include "panel/diagnose_dialog.h"
#include "panel/lamp_button.h"
#include "panel/line_watch.h"
#include "panel/own_backdrop.h"
#include "panel/port_watch.h"
#include "panel/replay_run.h"
#include "panel/send_panel.h"
#include "panel/status_line.h"
#include "protocol/catalogue.h"
#include "ui_deckhand_window.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include <initializer_list>
#include <string_view>
#include <utility>

namespace deckhand {

DeckhandWindow::DeckhandWindow(SerialController& controller, QWidget* parent)
    : QMainWindow(parent), m_controller(controller), m_ui(std::make_unique<Ui::DeckhandWindow>()) {
    m_ui->setupUi(this);
    // Before anything shows a message in it.
    auto* statusLine = new StatusLine(this);
    setStatusBar(statusLine);
    fillCommandPopup();
    styleFields();
    buildTimecodeSource();
    buildSendPanel();
    placeExchangeViews();
    m_panel = std::make_unique<QtPanel>(PanelWidgets{
        .window = this,
        .serialPortsPopup = m_ui->serialPortsPopup,
        .portOpenButton = m_ui->portOpenButton,
        .xmtStatus = m_ui->xmtStatus,
        .rcvStatus = m_ui->rcvStatus,
        .roundTripTime = m_ui->roundTripTime,
        .portStatus = m_ui->portStatus,
        .tcStatus = m_ui->tcStatus,
        .commandPopup = m_ui->commandPopup,
        .stopButton = m_ui->stopButton,
        .playButton = m_ui->playButton,
        .rewindButton = m_ui->rewindButton,
        .fastfwdButton = m_ui->fastfwdButton,
        .autoStatusButton = m_ui->autoStatusButton,
        .tcSource = m_tcSource,
        .sendPanel = m_sendPanel,
        .statusBits = m_statusBits,
        .statusLine = statusLine,
    });
    m_confirm = [this](const QString& command) {
        return QMessageBox::question(this, tr("Deckhand"),
                                     tr("Send %1 to the deck?").arg(command)) == QMessageBox::Yes;
    };

    connectActions();
    m_portWatch = std::make_unique<PortWatch>(m_controller, m_ui->menuFile, m_ui->actionOpenPort);
    addSaveLogItem();
    m_lineWatch = std::make_unique<LineWatch>(m_controller, *m_panel, m_watchedViews,
                                              m_ui->menuFile, m_portWatch->rescanAction(), this);
    // Not even its shortcut opens the controller's line while a line is watched.
    connect(m_lineWatch.get(), &LineWatch::watchingChanged, this, [this](bool watching) {
        for (QAction* action : m_controllerActions)
            action->setEnabled(!watching);
    });
    m_replay =
        std::make_unique<ReplayRun>(m_controller, m_exchangeViews, m_ui->menuFile,
                                    findChild<QAction*>(QStringLiteral("actionSaveLog")), this);
    buildOptionsMenu();
    buildViewMenu();
    buildToolsMenu();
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

DeckhandWindow::~DeckhandWindow() {
    // A watch still running ends while the views it feeds are still here.
    m_diagnosis.reset();
    m_lineWatch.reset();
    m_replay.reset();
    // The controller outlives the window: no exchange may reach the views.
    m_controller.setExchangeObserver(nullptr);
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

void DeckhandWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    // The watched ports are put back as the controller's line is.
    m_lineWatch->stop();
    m_replay->stop();
    m_diagnosis->cancel();
    keepLayout();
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

void DeckhandWindow::buildTimecodeSource() {
    // Small, inside the large field's right edge so that nothing around it
    // moves.
    m_tcSource = new QLabel(m_ui->tcStatus);
    m_tcSource->setObjectName(QStringLiteral("tcSource"));
    m_tcSource->setAccessibleName(tr("Time code source"));
    m_tcSource->setStyleSheet(
        QStringLiteral("QLabel { color: #8a939c; background: transparent; }"));
    auto* inside = new QHBoxLayout(m_ui->tcStatus);
    inside->setContentsMargins(0, 0, 10, 4);
    inside->addStretch(1);
    inside->addWidget(m_tcSource, 0, Qt::AlignRight | Qt::AlignBottom);
}

void DeckhandWindow::connectActions() {
    SerialController& c = m_controller;
    QtPanel& panel = *m_panel;
    connect(m_ui->serialPortsPopup, &QComboBox::activated, this,
            [&panel, &c](int) { c.choosePort(panel.selectedPort()); });
    connect(m_ui->portOpenButton, &QPushButton::clicked, this, [&c] { c.toggleLine(); });
    connect(m_ui->commandPopup, &QComboBox::activated, this, [this, &panel, &c](int) {
        const int index = panel.selectedCommand();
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
            [&panel, &c] { c.switchAutoStatus(panel.autoStatusTicked() ? 1 : 0); });

    connect(m_ui->actionOpenPort, &QAction::triggered, this, [&c] { c.toggleLine(); });
    addNetworkPortAction();
    m_controllerActions = {m_ui->actionOpenPort};
    // Closing the last window ends the application, after the controller agreed.
    connect(m_ui->actionQuit, &QAction::triggered, this, &QWidget::close);
    connect(m_ui->actionAbout, &QAction::triggered, this, &DeckhandWindow::showAbout);
    connect(m_ui->menuFile, &QMenu::aboutToShow, this, &DeckhandWindow::validateMenu);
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

} // namespace deckhand
