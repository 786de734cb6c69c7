// SPDX-License-Identifier: MIT
// The main window and the routing of its controls' actions.
#include "panel/deckhand_window.h"
#include "panel/deliberate_choice.h"

#include "app/serial_controller.h"
#include "panel/lamp_button.h"
#include "panel/qt_controls.h"
#include "protocol/catalogue.h"
#include "ui_deckhand_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDockWidget>
#include <QFileDialog>
#include <QFontDatabase>
#include <QMenuBar>
#include <QMessageBox>
#include <QSettings>

#include <string_view>
#include <utility>

namespace deckhand {

DeckhandWindow::DeckhandWindow(SerialController& controller, QWidget* parent)
    : QMainWindow(parent), m_controller(controller), m_ui(std::make_unique<Ui::DeckhandWindow>()) {
    m_ui->setupUi(this);
    fillCommandPopup();
    styleFields();

    m_panel = std::make_unique<QtPanel>(*m_ui, this);

    connectActions();
    placeExchangeViews();
    placeOptions();
    DeliberateChoice::install(m_ui->serialPortsPopup);
    DeliberateChoice::install(m_ui->commandPopup);
    m_controller.connectPanel(*m_panel);
    m_controller.awakeFromNib();
}

DeckhandWindow::~DeckhandWindow() {
    // The controller outlives the window: no exchange may reach the views.
    m_controller.setExchangeObserver(nullptr);
}

void DeckhandWindow::placeExchangeViews() {
    m_exchangeLog = new ExchangeLogPane(ExchangeLogModel::kDefaultCapacity, this);
    m_exchangeLogDock = new QDockWidget(tr("Exchange Log"), this);
    m_exchangeLogDock->setObjectName(QStringLiteral("exchangeLogDock"));
    m_exchangeLogDock->setAccessibleName(tr("Exchange log"));
    m_exchangeLogDock->setWidget(m_exchangeLog);
    addDockWidget(Qt::BottomDockWidgetArea, m_exchangeLogDock);

    m_statusBits = new StatusBitsView(this);
    m_statusBitsDock = new QDockWidget(tr("Deck Status"), this);
    m_statusBitsDock->setObjectName(QStringLiteral("statusBitsDock"));
    m_statusBitsDock->setAccessibleName(tr("Deck status"));
    m_statusBitsDock->setWidget(m_statusBits);
    addDockWidget(Qt::RightDockWidgetArea, m_statusBitsDock);

    m_exchangeViews.add(m_exchangeLog);
    m_exchangeViews.add(m_statusBits);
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
    menuBar()->insertMenu(m_ui->menuHelp->menuAction(), view);
}

void DeckhandWindow::placeOptions() {
    QMenu* menu = new QMenu(tr("&Options"), this);
    menu->setObjectName(QStringLiteral("menuOptions"));
    m_showPollRows = menu->addAction(tr("Show Poll Rows in the Log"));
    m_showPollRows->setObjectName(QStringLiteral("actionShowPollRows"));
    m_releaseInBackground = menu->addAction(tr("Release the Port in the Background"));
    m_releaseInBackground->setObjectName(QStringLiteral("actionReleaseInBackground"));
    for (QAction* action : {m_showPollRows, m_releaseInBackground})
        action->setCheckable(true);
    menuBar()->insertMenu(m_ui->menuHelp->menuAction(), menu);

    QSettings settings;
    setOptions(loadOptions(settings));
    // The operator's choice is kept at once; the log's own check box shows
    // the same choice and is kept too.
    const auto keep = [this](Options options) {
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
}

void DeckhandWindow::setOptions(const Options& options) {
    m_options = options;
    m_showPollRows->setChecked(options.showPollRows);
    m_releaseInBackground->setChecked(options.releaseInBackground);
    m_exchangeLog->setHidePolls(!options.showPollRows);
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
    timecode.setPointSize(28);
    timecode.setBold(true);
    m_ui->tcStatus->setFont(timecode);
    // A time code display reads like the deck's own counter.
    m_ui->tcStatus->setStyleSheet(
        QStringLiteral("QLineEdit { background-color: #15191d; color: #ffb22e;"
                       " border: 1px solid #3a4149; border-radius: 4px; padding: 4px 8px; }"));
    m_ui->tcStatus->setMinimumWidth(QFontMetrics(timecode).horizontalAdvance(QString(14, u'0')));
}

void DeckhandWindow::connectActions() {
    SerialController& c = m_controller;
    QtPanel& panel = *m_panel;
    connect(m_ui->serialPortsPopup, &QComboBox::activated, this,
            [&panel, &c](int) { c.doSerialPortsPopup(panel.serialPortsPopup.selectedTag()); });
    connect(m_ui->portOpenButton, &QPushButton::clicked, this, [&c] { c.doPortOpenButton(); });
    connect(m_ui->commandPopup, &QComboBox::activated, this,
            [&panel, &c](int) { c.doSendCommand(panel.commandPopup.selectedTag()); });
    const std::pair<QPushButton*, Transport> transports[] = {
        {m_ui->stopButton, Transport::Stop},
        {m_ui->playButton, Transport::Play},
        {m_ui->rewindButton, Transport::Rewind},
        {m_ui->fastfwdButton, Transport::FastFwd}};
    for (const auto& [button, transport] : transports) {
        connect(button, &QPushButton::clicked, this,
                [&c, which = transport] { c.doSendCommand(which); });
    }
    // clicked, not stateChanged: only the operator's tick is an action.
    connect(m_ui->autoStatusButton, &QCheckBox::clicked, this,
            [&panel, &c] { c.doAutoStatus(panel.autoStatusButton.intValue()); });

    connect(m_ui->actionOpenPort, &QAction::triggered, this, [&c] { c.doPortOpenButton(); });
    m_controllerActions = {m_ui->actionOpenPort};
    // Closing the last window ends the application, after the controller agreed.
    connect(m_ui->actionQuit, &QAction::triggered, this, &QWidget::close);
    connect(m_ui->actionAbout, &QAction::triggered, this, &DeckhandWindow::showAbout);
    connect(m_ui->menuFile, &QMenu::aboutToShow, this, &DeckhandWindow::validateMenu);
}

void DeckhandWindow::validateMenu() {
    m_controller.menuNeedsUpdate();
    for (QAction* action : m_controllerActions)
        action->setEnabled(m_controller.validateMenuItem());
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
    if (m_controller.windowShouldClose())
        event->accept();
    else
        event->ignore();
}

} // namespace deckhand
