// SPDX-License-Identifier: MIT
// What the line tests share: a bare pseudo-terminal, settings compared byte
// for byte, an open as an unprivileged user, and a controller wired to the
// fakes, the recording syscall seam and a port list of given paths.
#pragma once

#include "app/serial_controller.h"
#include "serial/syscalls.h"
#include "support/fakes.h"
#include "support/seam_syscalls.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <pty.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace deckhand::test {

// A pseudo-terminal pair of our own. The slave stays open for the pair's
// life, as a deck on the other end keeps it, so Deckhand's close never hangs
// the line up.
class BarePty {
public:
    BarePty() {
        char name[128] = {};
        if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) == 0) m_path = name;
    }
    ~BarePty() {
        if (m_slave >= 0) ::close(m_slave);
        if (m_master >= 0) ::close(m_master);
    }
    BarePty(const BarePty&) = delete;
    BarePty& operator=(const BarePty&) = delete;

    bool ok() const { return !m_path.empty(); }
    const std::string& path() const { return m_path; }
    int master() const { return m_master; }
    int slave() const { return m_slave; }
    // The other side goes away, as an unplugged device does: closing the
    // master hangs up every descriptor of the slave.
    void closeMaster() {
        if (m_master >= 0) ::close(m_master);
        m_master = -1;
    }

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_path;
};

// The terminal settings of the device at `fd` as they stand, padding zeroed so
// that two of them compare byte for byte.
inline struct termios settingsOf(int fd) {
    struct termios attrs;
    std::memset(&attrs, 0, sizeof attrs);
    if (::tcgetattr(fd, &attrs) != 0) std::memset(&attrs, 0xff, sizeof attrs);
    return attrs;
}

inline bool sameBytes(const struct termios& a, const struct termios& b) {
    // Byte for byte on purpose: settingsOf zeroes the padding first.
    // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Opens `path` read-write in a child that has dropped to nobody/nogroup.
// Returns 0 when the open worked, else the errno it failed with (or -1 when
// the child could not be run or could not drop its privileges).
inline int openAsNobody(const std::string& path) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(255);
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ::_exit(fd < 0 ? errno : 0);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    const int code = WEXITSTATUS(status);
    return code == 255 ? -1 : code;
}

// A controller on fakes, with `ports` as the discovered port list and the
// real syscalls behind the recording seam. start has run; no line is open.
struct ControllerRig : ControllerOnFakes<SeamSyscalls> {
    explicit ControllerRig(const std::vector<std::string>& ports, bool fakeClock = false)
        : ControllerOnFakes(std::vector<std::optional<std::string>>(ports.begin(), ports.end())) {
        clock.real = !fakeClock;
        controller.start();
        diagnostics.logLines.clear();
        diagnostics.outLines.clear();
        syscalls.calls.clear();
    }
    // The application ends: an open line is closed and its lock released.
    ~ControllerRig() { controller.shutDown(); }
    ControllerRig(const ControllerRig&) = delete;
    ControllerRig& operator=(const ControllerRig&) = delete;

    // Log lines since the last call.
    std::vector<std::string> takeLog() {
        std::vector<std::string> lines;
        lines.swap(diagnostics.logLines);
        return lines;
    }
};

} // namespace deckhand::test
