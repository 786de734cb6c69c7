// The one controller of Deckhand: owns all state, is the target of every
// control and of the poll timer, and follows the application's life.
#pragma once

#include "app/controls.h"
#include "app/services.h"

#include <cstdint>
#include <memory>
#include <string>
#include <termios.h>
#include <vector>

namespace deckhand {

class Terminal;
class PortFinder;
class PortIterator;

// What the controller reaches the outside world through. All references must
// outlive the controller.
struct ControllerServices {
    Clock& clock;
    TimerService& timers;
    Diagnostics& diagnostics;
    Terminal& terminal;
    PortFinder& portFinder;
};

class SerialController {
public:
    explicit SerialController(ControllerServices services);
    ~SerialController();
    SerialController(const SerialController&) = delete;
    SerialController& operator=(const SerialController&) = delete;

    // Connect the panel's controls; done by the window before awakeFromNib.
    void connectControls(const PanelControls& controls);

    void awakeFromNib();
    void applicationDidFinishLaunching();
    void applicationWillResignActive();
    void applicationWillBecomeActive();
    bool windowShouldClose();
    void applicationWillTerminate();
    void startTimerWithPeriod(double period);
    void stopTimer();
    bool applicationShouldTerminateAfterLastWindowClosed();
    void TimerIRQ();
    void menuNeedsUpdate();
    bool validateMenuItem();
    void doSerialPortsPopup(Control* sender);
    void doPortOpenButton(Control* sender);
    void doSendCommand(Control* sender);
    void doAutoStatus(Control* sender);
    void enableControls();
    void disableControls();
    void initSerialPortControls();
    void openSerialPort();
    void closeSerialPort();
    int32_t FindModems(std::unique_ptr<PortIterator>& iterator);
    void GetSerialPortPaths(PortIterator& iterator);
    void sendCommand(int32_t commandIndex);
    void showXmitBytes(int32_t commandIndex);
    bool receiveMessage(int32_t* length);
    void showReceiveMessage(const uint8_t* bytes, int32_t length);
    void parseReceiveMessage(const uint8_t* bytes, int32_t length);
    void parseReceiveDeviceTypeMsg(const uint8_t* bytes, int32_t length);
    void parseReceiveTimecodeMsg(const uint8_t* bytes, int32_t length);
    void parseReceiveStatusDataMsg(const uint8_t* bytes, int32_t length);
    void showVtrStatus();

    // Read-only views for the panel binding, the tests and the benchmarks.
    const std::vector<std::string>* portNames() const { return m_portNameArray.get(); }
    int32_t currentPortIndex() const { return m_currentPortIndex; }
    int32_t fileDescriptor() const { return m_fileDescriptor; }
    const std::vector<std::vector<uint8_t>>& commandArray() const { return *m_commandArray; }
    const std::vector<int>& autoCommandArray() const { return *m_autoCommandArray; }
    bool reopenPort() const { return m_bReopenPort; }
    bool autoStatus() const { return m_bAutoStatus != 0; }
    int32_t autoIndex() const { return m_autoIndex; }
    uint64_t startTime() const { return m_startTime; }
    uint64_t stopTime() const { return m_stopTime; }
    bool timerScheduled() const { return m_timer != nullptr; }
    double timerPeriod() const { return m_timerPeriod; }
    const struct termios& originalTTYAttrs() const { return m_originalTTYAttrs; }
    const uint8_t* xmtBuffer() const { return m_xmtBuffer; }
    int32_t xmtLength() const { return m_xmtLength; }
    const uint8_t* statusData() const { return m_statusData; }
    uint8_t* statusDataForTest() { return m_statusData; }
    const uint8_t* rcvBuffer() const { return reinterpret_cast<const uint8_t*>(m_rcvBuffer); }

private:
    void log(const std::string& line);
    // False, with the index error in the transmit field, outside the table.
    bool checkCommandIndex(int32_t commandIndex);
    void failOpen(const char* panelText, const char* logFormat, const char* path, int error,
                  bool settingsRead);
    void closeLine(bool settingsRead, bool emptyPortStatus);

    ControllerServices m_services;

    Window* m_mainWindow = nullptr;
    PopUpButton* m_serialPortsPopup = nullptr;
    PushButton* m_portOpenButton = nullptr;
    const void* m_serialPortsBox = nullptr;
    TextField* m_xmtStatus = nullptr;
    TextField* m_rcvStatus = nullptr;
    TextField* m_roundTripTime = nullptr;
    TextField* m_portStatus = nullptr;
    TextField* m_tcStatus = nullptr;
    PopUpButton* m_commandPopup = nullptr;
    TransportButton* m_stopButton = nullptr;
    TransportButton* m_playButton = nullptr;
    TransportButton* m_rewindButton = nullptr;
    TransportButton* m_fastfwdButton = nullptr;
    CheckBox* m_autoStatusButton = nullptr;

    std::unique_ptr<std::vector<std::string>> m_portNameArray;
    int32_t m_currentPortIndex = 0;
    int32_t m_fileDescriptor = -1;
    std::unique_ptr<const std::vector<std::vector<uint8_t>>> m_commandArray;
    bool m_bReopenPort = false;
    uint8_t m_bAutoStatus = 0;
    int32_t m_autoIndex = 0;
    std::unique_ptr<const std::vector<int>> m_autoCommandArray;
    uint64_t m_startTime = 0;
    uint64_t m_stopTime = 0;
    std::unique_ptr<Timer> m_timer;
    double m_timerPeriod = 0.2;
    struct termios m_originalTTYAttrs {};
    uint8_t m_xmtBuffer[256] = {};
    int32_t m_xmtLength = 0;
    uint8_t m_statusData[16] = {};
    char m_rcvBuffer[256] = {};

    // We set the device's exclusive flag on this open (it was clear before)
    // and hold its lock, so the close clears the flag again.
    bool m_bClearExclusiveOnClose = false;
};

} // namespace deckhand
