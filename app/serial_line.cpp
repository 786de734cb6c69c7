// SPDX-License-Identifier: MIT
// Opening and closing the chosen port: the line's results worded for the
// panel and the log, and the panel following the line's state.
#include "app/line_state.h"
#include "app/serial_controller.h"
#include "protocol/format.h"
#include "serial/line.h"
#include "serial/port_info.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace deckhand {

namespace {

struct FailureText {
    const char* panelText;
    const char* logFormat;
};

FailureText failureText(OpenStage stage) {
    switch (stage) {
    case OpenStage::Open: return {"Serial port in use", "Error opening serial port %s - %s(%d).\n"};
    case OpenStage::Exclusive:
        return {"Serial port in use", "Error setting TIOCEXCL on %s - %s(%d).\n"};
    case OpenStage::Lock: return {"Serial port in use", "Error locking %s - %s(%d).\n"};
    case OpenStage::Blocking:
        return {"Port open error(1)", "Error clearing O_NONBLOCK %s - %s(%d).\n"};
    case OpenStage::GetAttributes:
        return {"Port open error(2)", "Error getting tty attributes %s - %s(%d).\n"};
    case OpenStage::SetAttributes:
        return {"Port open error(3)", "Error setting tty attributes %s - %s(%d).\n"};
    case OpenStage::Done: break;
    }
    return {"", ""};
}

} // namespace

void SerialController::openPort() {
    const int count = static_cast<int>(m_portPaths.size());
    if (m_currentPortIndex < 0 || m_currentPortIndex >= count) return;
    if (m_line.fd >= 0 || m_settingUp) closePort();

    const std::string path = m_portPaths[static_cast<size_t>(m_currentPortIndex)];
    OpenResult result = openLine(m_services.syscalls, path.c_str());
    m_line = result.line;
    m_linePath = path;
    m_wantedPath = path;
    char resolved[PATH_MAX];
    m_lineDevice = realpath(path.c_str(), resolved) != nullptr ? resolved : path;
    m_lineLoss = {};
    if (m_line.fd >= 0) log(format("Opened fd = %d\n", m_line.fd));
    if (result.inputBaud && result.outputBaud) {
        log(format("Input baud rate changed to %d\n", *result.inputBaud));
        log(format("Output baud rate changed to %d\n", *result.outputBaud));
    }
    if (!result.ok()) return failOpen(result, path);

    // A network server may still be answering for the settings: the wait is
    // the loop's, as every exchange's is, and the window answers meanwhile.
    int waitMs = 0;
    const int setup = m_services.syscalls.continueSetup(m_line.fd, waitMs);
    if (setup < 0) {
        result.failedAt = OpenStage::SetAttributes;
        result.error = errno;
        return failOpen(result, path);
    }
    if (setup == 0) {
        m_settingUp = result;
        m_line = OpenLine{};
        const int fd = result.line.fd;
        m_setupWatch = m_services.reactor.watchReadable(fd, [this] { continueLineSetup(); });
        m_setupDeadline = m_services.reactor.after(static_cast<uint64_t>(waitMs + 1) * 1000,
                                                   [this] { continueLineSetup(); });
        return;
    }
    finishOpen(result, path);
}

void SerialController::continueLineSetup() {
    if (!m_settingUp) return;
    int waitMs = 0;
    const int setup = m_services.syscalls.continueSetup(m_settingUp->line.fd, waitMs);
    if (setup == 0) {
        // Its deadline again, as the set-up reckons it.
        m_services.reactor.cancel(m_setupDeadline);
        m_setupDeadline = m_services.reactor.after(static_cast<uint64_t>(waitMs + 1) * 1000,
                                                   [this] { continueLineSetup(); });
        return;
    }
    const int error = errno;
    endLineSetupWaits();
    OpenResult result = *m_settingUp;
    m_settingUp.reset();
    m_line = result.line;
    if (setup < 0) {
        result.failedAt = OpenStage::SetAttributes;
        result.error = error;
        return failOpen(result, m_linePath);
    }
    finishOpen(result, m_linePath);
}

void SerialController::endLineSetupWaits() {
    m_services.reactor.cancel(m_setupWatch);
    m_services.reactor.cancel(m_setupDeadline);
    m_setupWatch = m_setupDeadline = 0;
}

void SerialController::failOpen(const OpenResult& result, const std::string& path) {
    // A network line says in its own words what went wrong.
    if (const std::string reason = m_services.syscalls.failureReason(); !reason.empty()) {
        setText(PanelText::PortStatus, "Network port error");
        log(format("Error opening network port %s - %s.\n", path.c_str(), reason.c_str()));
        m_panel->showLineStatus(format("Cannot open %s - %s", path.c_str(), reason.c_str()));
        m_openFailureShown = true;
        if (m_line.fd != -1) closeLine(false);
        return;
    }
    const FailureText text = failureText(result.failedAt);
    setText(PanelText::PortStatus, text.panelText);
    log(format(text.logFormat, path.c_str(), std::strerror(result.error), result.error));
    if (m_line.fd != -1) closeLine(false);
    const bool held = heldByAnother(result.failedAt, result.error);
    m_panel->showLineState(openFailureStatus(path, result.failedAt, result.error,
                                             held ? deviceHolder(path) : std::string()));
}

void SerialController::finishOpen(const OpenResult& result, const std::string& path) {
    if (result.modemLines) {
        m_services.diagnostics.out(
            format("Handshake lines currently set to %d\n", *result.modemLines));
    } else {
        log(format("Error getting handshake lines %s - %s(%d).\n", path.c_str(),
                   std::strerror(result.modemError), result.modemError));
    }

    m_panel->setOpenButtonTitle("Close");
    setText(PanelText::PortStatus, "");
    if (m_lineLost || m_openFailureShown) {
        m_panel->showLineStatus("");
        m_lineLost = false;
        m_openFailureShown = false;
    }
    showLatencyWarning(path);
    m_panel->showLineState(openLineStatus(path));
    enableControls();
    if (m_autoStatus) startTimer(0.01);
}

void SerialController::showLatencyWarning(const std::string& path) {
    // Read after the open: a driver that took the low-latency flag reports 1.
    const std::optional<int> latency = readLatencyTimer(m_sysfsRoot, path);
    if (latency && *latency > 1) {
        const std::string text = format(
            "USB latency timer of %s is %d ms: replies may come late. Fix: install "
            "99-deckhand-ftdi-latency.rules in /etc/udev/rules.d and plug the adapter in again",
            path.c_str(), *latency);
        m_panel->showLineStatus(text);
        log(text + "\n");
        m_latencyWarningShown = true;
    } else if (m_latencyWarningShown) {
        m_panel->showLineStatus("");
        m_latencyWarningShown = false;
    }
}

void SerialController::closePort() {
    closeLine(true);
}

void SerialController::closeLine(bool emptyPortStatus) {
    stopTimer();
    abandonExchange();
    if (m_settingUp) {
        // An open still setting up is closed as an open line is.
        endLineSetupWaits();
        m_line = m_settingUp->line;
        m_settingUp.reset();
    }
    if (m_line.fd < 0) return;

    const int fd = m_line.fd;
    const CloseResult result = deckhand::closeLine(m_services.syscalls, m_line);
    if (result.drainError != 0)
        log(format("Error waiting for drain - %s(%d).\n", std::strerror(result.drainError),
                   result.drainError));
    if (result.restoreError != 0)
        log(format("Error resetting tty attributes - %s(%d).\n", std::strerror(result.restoreError),
                   result.restoreError));
    log(format("Closing fd = %d\n", fd));
    m_panel->showLineState("");
    showPollPeriod();
    m_panel->setOpenButtonTitle("Open");
    disableControls();
    if (emptyPortStatus) setText(PanelText::PortStatus, "");
}

void SerialController::toggleLine() {
    if (m_line.fd >= 0 || m_settingUp)
        closePort();
    else
        openPort();
}

void SerialController::choosePort(int32_t portTag) {
    if (portTag >= 0 && portTag < static_cast<int32_t>(m_portPaths.size()))
        m_wantedPath = m_portPaths[static_cast<size_t>(portTag)];
    if (portTag == m_currentPortIndex) return;
    if (m_line.fd >= 0 || m_settingUp) closePort();
    m_currentPortIndex = portTag;
}

void SerialController::releaseLine() {
    if (m_line.fd < 0 && !m_settingUp) return;
    closePort();
    m_reopenLine = true;
}

void SerialController::reclaimLine() {
    if (!m_reopenLine) return;
    openPort();
    m_reopenLine = false;
}

void SerialController::shutDown() {
    if (m_line.fd >= 0 || m_settingUp) closePort();
}

} // namespace deckhand
