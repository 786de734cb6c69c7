#include "app/serial_controller.h"
#include "protocol/format.h"
#include "serial/terminal.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>

namespace deckhand {

namespace {

struct FailureStage {
    const char* panelText;
    const char* logFormat;
};

// Indexed by stage number; the lock shares stage 2 with TIOCEXCL.
constexpr FailureStage kStages[] = {
    {"", ""},
    {"Serial port in use", "Error opening serial port %s - %s(%d).\n"},
    {"Serial port in use", "Error setting TIOCEXCL on %s - %s(%d).\n"},
    {"Port open error(1)", "Error clearing O_NONBLOCK %s - %s(%d).\n"},
    {"Port open error(2)", "Error getting tty attributes %s - %s(%d).\n"},
    {"Port open error(3)", "Error setting tty attributes %s - %s(%d).\n"},
};
constexpr FailureStage kLockFailure = {"Serial port in use", "Error locking %s - %s(%d).\n"};

} // namespace

void SerialController::failOpen(const char* panelText, const char* logFormat, const char* path,
                                int error, bool settingsRead) {
    m_portStatus->setText(panelText);
    log(format(logFormat, path, std::strerror(error), error));
    if (m_fileDescriptor != -1) closeLine(settingsRead, false);
}

void SerialController::openSerialPort() {
    const int count = m_portNameArray ? static_cast<int>(m_portNameArray->size()) : 0;
    if (m_currentPortIndex < 0 || m_currentPortIndex >= count) return;
    if (m_fileDescriptor >= 0) closeSerialPort();

    Terminal& tty = m_services.terminal;
    const std::string path = (*m_portNameArray)[m_currentPortIndex];
    const char* devicePath = path.c_str();
    auto fail = [&](int stage, int error) {
        failOpen(kStages[stage].panelText, kStages[stage].logFormat, devicePath, error, stage == 5);
    };

    m_fileDescriptor = tty.open(devicePath, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (m_fileDescriptor == -1) return fail(1, errno);
    log(format("Opened fd = %d\n", m_fileDescriptor));

    // The flag belongs to the device and outlives our descriptor while anyone
    // else has the port open, so we clear it again only if we were the ones
    // to set it. Unknown counts as set.
    int wasExclusive = 1;
    if (tty.ioctlGetExclusive(m_fileDescriptor, &wasExclusive) == -1) wasExclusive = 1;
    if (tty.ioctlExclusive(m_fileDescriptor) == -1) return fail(2, errno);
    // Root is not kept out by TIOCEXCL, and other Linux serial tools take a
    // lock on the descriptor instead; take both.
    if (tty.flock(m_fileDescriptor, LOCK_EX | LOCK_NB) == -1) {
        const int error = errno;
        // Whoever holds the lock keeps the device as it had it.
        if (!wasExclusive) tty.ioctlNotExclusive(m_fileDescriptor);
        return failOpen(kLockFailure.panelText, kLockFailure.logFormat, devicePath, error, false);
    }
    m_bClearExclusiveOnClose = !wasExclusive;

    if (tty.fcntlSetFlags(m_fileDescriptor, 0) == -1) return fail(3, errno);
    if (tty.tcgetattr(m_fileDescriptor, &m_originalTTYAttrs) == -1) return fail(4, errno);

    struct termios options = m_originalTTYAttrs;
    cfmakeraw(&options);
    options.c_cc[VMIN] = 0;
    options.c_cc[VTIME] = 5;
    cfsetspeed(&options, B38400);
    options.c_cflag |= (CS8 | CREAD | PARENB | PARODD | CLOCAL);
    options.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ISIG);
    options.c_oflag &= ~static_cast<tcflag_t>(OPOST);

    log(format("Input baud rate changed to %d\n", speedToBaud(cfgetispeed(&options))));
    log(format("Output baud rate changed to %d\n", speedToBaud(cfgetospeed(&options))));

    if (tty.tcsetattr(m_fileDescriptor, TCSANOW, &options) == -1) return fail(5, errno);

    int handshake = 0;
    if (tty.ioctlModemLines(m_fileDescriptor, &handshake) == -1) {
        const int error = errno;
        log(format("Error getting handshake lines %s - %s(%d).\n", devicePath, std::strerror(error),
                   error));
    } else {
        m_services.diagnostics.out(format("Handshake lines currently set to %d\n", handshake));
    }

    m_portOpenButton->setTitle("Close");
    m_portStatus->setText("");
    enableControls();
    if (m_bAutoStatus) startTimerWithPeriod(0.01);
}

void SerialController::closeSerialPort() {
    closeLine(true, true);
}

void SerialController::closeLine(bool settingsRead, bool emptyPortStatus) {
    stopTimer();
    if (m_fileDescriptor < 0) return;

    Terminal& tty = m_services.terminal;
    if (tty.tcdrain(m_fileDescriptor) == -1) {
        const int error = errno;
        log(format("Error waiting for drain - %s(%d).\n", std::strerror(error), error));
    }
    if (settingsRead && tty.tcsetattr(m_fileDescriptor, TCSANOW, &m_originalTTYAttrs) == -1) {
        const int error = errno;
        log(format("Error resetting tty attributes - %s(%d).\n", std::strerror(error), error));
    }
    if (m_bClearExclusiveOnClose) tty.ioctlNotExclusive(m_fileDescriptor);
    m_bClearExclusiveOnClose = false;

    log(format("Closing fd = %d\n", m_fileDescriptor));
    tty.close(m_fileDescriptor);
    m_fileDescriptor = -1;
    m_portOpenButton->setTitle("Open");
    disableControls();
    if (emptyPortStatus) m_portStatus->setText("");
}

void SerialController::doPortOpenButton(Control*) {
    if (m_fileDescriptor >= 0)
        closeSerialPort();
    else
        openSerialPort();
}

void SerialController::doSerialPortsPopup(Control*) {
    const int32_t tag = m_serialPortsPopup->selectedTag();
    if (tag == m_currentPortIndex) return;
    if (m_fileDescriptor >= 0) closeSerialPort();
    m_currentPortIndex = tag;
}

void SerialController::applicationWillResignActive() {
    if (m_fileDescriptor < 0) return;
    closeSerialPort();
    m_bReopenPort = true;
}

void SerialController::applicationWillBecomeActive() {
    if (!m_bReopenPort) return;
    openSerialPort();
    m_bReopenPort = false;
}

void SerialController::applicationWillTerminate() {
    if (m_fileDescriptor >= 0) closeSerialPort();
}

} // namespace deckhand
