#include "app/serial_controller.h"

#include "protocol/messages.h"

namespace deckhand {

SerialController::SerialController(ControllerServices services) : m_services(services) {
    m_portNameArray = nullptr;
    m_currentPortIndex = 0;
    m_fileDescriptor = -1;
    m_bReopenPort = false;
    m_timer = nullptr;
    m_timerPeriod = 0.2;
    m_bAutoStatus = 0;
    m_autoIndex = 0;

    std::vector<std::vector<uint8_t>> commands;
    commands.reserve(kCommandMessages.size());
    for (Bytes message : kCommandMessages)
        commands.emplace_back(message.begin(), message.end());
    m_commandArray = std::make_unique<const std::vector<std::vector<uint8_t>>>(std::move(commands));
    m_autoCommandArray =
        std::make_unique<const std::vector<int>>(kPollSequence.begin(), kPollSequence.end());
}

SerialController::~SerialController() {
    // The lists go in this order; the line is closed at termination, not here.
    m_portNameArray.reset();
    m_commandArray.reset();
    m_autoCommandArray.reset();
}

void SerialController::connectControls(const PanelControls& c) {
    m_mainWindow = c.mainWindow;
    m_serialPortsPopup = c.serialPortsPopup;
    m_portOpenButton = c.portOpenButton;
    m_serialPortsBox = c.serialPortsBox;
    m_xmtStatus = c.xmtStatus;
    m_rcvStatus = c.rcvStatus;
    m_roundTripTime = c.roundTripTime;
    m_portStatus = c.portStatus;
    m_tcStatus = c.tcStatus;
    m_commandPopup = c.commandPopup;
    m_stopButton = c.stopButton;
    m_playButton = c.playButton;
    m_rewindButton = c.rewindButton;
    m_fastfwdButton = c.fastfwdButton;
    m_autoStatusButton = c.autoStatusButton;
}

void SerialController::log(const std::string& line) {
    m_services.diagnostics.log(line);
}

void SerialController::awakeFromNib() {
    for (TransportButton* lamp : {m_stopButton, m_playButton, m_rewindButton, m_fastfwdButton})
        lamp->showStateAsLamp();
    initSerialPortControls();
    m_autoStatusButton->setIntValue(m_bAutoStatus ? 1 : 0);
}

void SerialController::applicationDidFinishLaunching() {
    m_mainWindow->requestRedraw();
}

bool SerialController::windowShouldClose() {
    return true;
}

bool SerialController::applicationShouldTerminateAfterLastWindowClosed() {
    return true;
}

void SerialController::menuNeedsUpdate() {}

bool SerialController::validateMenuItem() {
    return true;
}

void SerialController::enableControls() {
    m_commandPopup->setEnabled(true);
    m_stopButton->setEnabled(true);
    m_playButton->setEnabled(true);
    m_rewindButton->setEnabled(true);
    m_fastfwdButton->setEnabled(true);
    m_autoStatusButton->setEnabled(true);
}

void SerialController::disableControls() {
    m_commandPopup->setEnabled(false);
    m_stopButton->setEnabled(false);
    m_playButton->setEnabled(false);
    m_rewindButton->setEnabled(false);
    m_fastfwdButton->setEnabled(false);
    m_autoStatusButton->setEnabled(false);
    m_tcStatus->setText("--:--:--:--");
    std::fill(std::begin(m_statusData), std::end(m_statusData), 0);
    showVtrStatus();
}

void SerialController::showVtrStatus() {
    const uint8_t transport = m_statusData[1];
    m_stopButton->setState((transport & 0x20) ? 1 : 0);
    m_playButton->setState((transport & 0x01) ? 1 : 0);
    m_rewindButton->setState((transport & 0x08) ? 1 : 0);
    m_fastfwdButton->setState((transport & 0x04) ? 1 : 0);
}

void SerialController::startTimerWithPeriod(double period) {
    if (m_timer) stopTimer();
    m_timerPeriod = period;
    m_timer = m_services.timers.scheduleRepeating(period, [this] { TimerIRQ(); });
}

void SerialController::stopTimer() {
    if (!m_timer) return;
    m_timer->invalidate();
    m_timer.reset();
}

} // namespace deckhand
