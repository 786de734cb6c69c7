#include "panel/deckhand_window.h"
#include "panel/deliberate_choice.h"

#include "app/serial_controller.h"
#include "panel/lamp_button.h"
#include "panel/qt_controls.h"
#include "protocol/messages.h"
#include "ui_deckhand_window.h"

#include <QCloseEvent>
#include <QFontDatabase>

#include <array>

namespace deckhand {

namespace {

struct CommandItem {
    int index;
    const char* title;
};

// The commands an operator sends by hand, tagged with their command index.
// Acknowledge and not-acknowledge are the deck's replies, so they are not
// offered. The tags are set here because a .ui item carries no data.
constexpr std::array<CommandItem, 11> kCommandItems = {{
    {kDeviceTypeRequestIndex, "Device Type Request"},
    {kStopIndex, "Stop"},
    {kPlayIndex, "Play"},
    {kRecordIndex, "Record"},
    {kEjectIndex, "Eject"},
    {kFastFwdIndex, "Fast Forward"},
    {kRewindIndex, "Rewind"},
    {kCurrTimeSenseLTCIndex, "Current Time Sense (LTC)"},
    {kCurrTimeSenseVITCIndex, "Current Time Sense (VITC)"},
    {kStatusSenseIndex, "Status Sense (bytes 0-8)"},
    {kStatusSenseVVTRIndex, "Status Sense (bytes 2-11)"},
}};

} // namespace

DeckhandWindow::DeckhandWindow(SerialController& controller, QWidget* parent)
    : QMainWindow(parent), m_controller(controller), m_ui(std::make_unique<Ui::DeckhandWindow>()) {
    m_ui->setupUi(this);
    fillCommandPopup();
    styleFields();

    m_window = std::make_unique<QtWindow>(this);
    m_serialPortsPopup = std::make_unique<QtPopUpButton>(m_ui->serialPortsPopup);
    m_portOpenButton = std::make_unique<QtPushButton>(m_ui->portOpenButton);
    m_xmtStatus = std::make_unique<QtTextField>(m_ui->xmtStatus);
    m_rcvStatus = std::make_unique<QtTextField>(m_ui->rcvStatus);
    m_roundTripTime = std::make_unique<QtTextField>(m_ui->roundTripTime);
    m_portStatus = std::make_unique<QtTextField>(m_ui->portStatus);
    m_tcStatus = std::make_unique<QtTextField>(m_ui->tcStatus);
    m_commandPopup = std::make_unique<QtPopUpButton>(m_ui->commandPopup);
    m_stopButton = std::make_unique<QtTransportButton>(m_ui->stopButton);
    m_playButton = std::make_unique<QtTransportButton>(m_ui->playButton);
    m_rewindButton = std::make_unique<QtTransportButton>(m_ui->rewindButton);
    m_fastfwdButton = std::make_unique<QtTransportButton>(m_ui->fastfwdButton);
    m_autoStatusButton = std::make_unique<QtCheckBox>(m_ui->autoStatusButton);

    m_controls.mainWindow = m_window.get();
    m_controls.serialPortsPopup = m_serialPortsPopup.get();
    m_controls.portOpenButton = m_portOpenButton.get();
    m_controls.serialPortsBox = m_ui->serialPortsBox;
    m_controls.xmtStatus = m_xmtStatus.get();
    m_controls.rcvStatus = m_rcvStatus.get();
    m_controls.roundTripTime = m_roundTripTime.get();
    m_controls.portStatus = m_portStatus.get();
    m_controls.tcStatus = m_tcStatus.get();
    m_controls.commandPopup = m_commandPopup.get();
    m_controls.stopButton = m_stopButton.get();
    m_controls.playButton = m_playButton.get();
    m_controls.rewindButton = m_rewindButton.get();
    m_controls.fastfwdButton = m_fastfwdButton.get();
    m_controls.autoStatusButton = m_autoStatusButton.get();

    connectActions();
    DeliberateChoice::install(m_ui->serialPortsPopup);
    DeliberateChoice::install(m_ui->commandPopup);
    m_controller.connectControls(m_controls);
    m_controller.awakeFromNib();
}

DeckhandWindow::~DeckhandWindow() = default;

void DeckhandWindow::fillCommandPopup() {
    QComboBox* popup = m_ui->commandPopup;
    popup->clear();
    for (const CommandItem& item : kCommandItems)
        popup->addItem(QString::fromLatin1(item.title), item.index);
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
    connect(m_ui->serialPortsPopup, &QComboBox::activated, this,
            [this, &c](int) { c.doSerialPortsPopup(m_serialPortsPopup.get()); });
    connect(m_ui->portOpenButton, &QPushButton::clicked, this,
            [this, &c] { c.doPortOpenButton(m_portOpenButton.get()); });
    connect(m_ui->commandPopup, &QComboBox::activated, this,
            [this, &c](int) { c.doSendCommand(m_commandPopup.get()); });
    for (QtTransportButton* button :
         {m_stopButton.get(), m_playButton.get(), m_rewindButton.get(), m_fastfwdButton.get()}) {
        connect(button->widget(), &QPushButton::clicked, this,
                [button, &c] { c.doSendCommand(button); });
    }
    // clicked, not stateChanged: only the operator's tick is an action.
    connect(m_ui->autoStatusButton, &QCheckBox::clicked, this,
            [this, &c] { c.doAutoStatus(m_autoStatusButton.get()); });

    connect(m_ui->actionOpenPort, &QAction::triggered, this,
            [this, &c] { c.doPortOpenButton(m_portOpenButton.get()); });
    m_controllerActions = {m_ui->actionOpenPort};
    // Closing the last window ends the application, after the controller agreed.
    connect(m_ui->actionQuit, &QAction::triggered, this, &QWidget::close);
    connect(m_ui->menuFile, &QMenu::aboutToShow, this, &DeckhandWindow::validateMenu);
}

void DeckhandWindow::validateMenu() {
    m_controller.menuNeedsUpdate();
    for (QAction* action : m_controllerActions)
        action->setEnabled(m_controller.validateMenuItem());
}

void DeckhandWindow::closeEvent(QCloseEvent* event) {
    if (m_controller.windowShouldClose())
        event->accept();
    else
        event->ignore();
}

} // namespace deckhand
