// What the line tests share: a terminal seam that makes the real calls, records
// what it is asked and can make one step fail; a bare pseudo-terminal; and a
// controller wired to the fakes, that seam and a port list of given paths.
#pragma once

#include "app/serial_controller.h"
#include "serial/terminal.h"
#include "support/fakes.h"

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

// The real terminal calls, with a record of what was asked and a way to make
// the next calls of one step fail with a chosen errno (without making them).
class SeamTerminal : public Terminal {
public:
    enum Step {
        Open,
        Close,
        Exclusive,
        NotExclusive,
        ModemLines,
        Flock,
        SetFlags,
        GetAttr,
        SetAttr,
        Flush,
        Drain,
        Read,
        Write,
        kStepCount
    };

    // The next `times` calls of `step` fail with `error`; times < 0: all of them.
    void fail(Step step, int error, int times = 1) { m_failures[step] = {error, times}; }

    // Stand in for TIOCMGET, which a pseudo-terminal does not have.
    std::optional<int> modemLines;
    // Write at most this many bytes per call.
    std::optional<size_t> writeLimit;
    // Read at most this many bytes per call.
    std::optional<size_t> readLimit;

    std::vector<Step> calls;
    std::vector<int> opened;              // descriptors the real open gave
    std::vector<int> openFlags;           // as handed to open
    std::vector<int> flockOperations;     // as handed to flock
    std::vector<int> statusFlags;         // as handed to fcntl F_SETFL
    std::vector<struct termios> setAttrs; // every termios handed to tcsetattr, failed or not
    std::vector<int> setAttrWhen;
    std::vector<std::vector<uint8_t>> writes; // what each write was asked to send

    int count(Step step) const {
        int n = 0;
        for (Step s : calls)
            n += s == step;
        return n;
    }

    int open(const char* path, int flags) override {
        openFlags.push_back(flags);
        if (failing(Open)) return -1;
        const int fd = Terminal::open(path, flags);
        if (fd >= 0) opened.push_back(fd);
        return fd;
    }
    int close(int fd) override {
        if (failing(Close)) return -1;
        return Terminal::close(fd);
    }
    int ioctlExclusive(int fd) override {
        if (failing(Exclusive)) return -1;
        return Terminal::ioctlExclusive(fd);
    }
    int ioctlNotExclusive(int fd) override {
        if (failing(NotExclusive)) return -1;
        return Terminal::ioctlNotExclusive(fd);
    }
    int ioctlModemLines(int fd, int* bits) override {
        if (failing(ModemLines)) return -1;
        if (modemLines) {
            *bits = *modemLines;
            return 0;
        }
        return Terminal::ioctlModemLines(fd, bits);
    }
    int flock(int fd, int operation) override {
        flockOperations.push_back(operation);
        if (failing(Flock)) return -1;
        return Terminal::flock(fd, operation);
    }
    int fcntlSetFlags(int fd, int flags) override {
        statusFlags.push_back(flags);
        if (failing(SetFlags)) return -1;
        return Terminal::fcntlSetFlags(fd, flags);
    }
    int tcgetattr(int fd, struct termios* attrs) override {
        if (failing(GetAttr)) return -1;
        return Terminal::tcgetattr(fd, attrs);
    }
    int tcsetattr(int fd, int when, const struct termios* attrs) override {
        setAttrs.push_back(*attrs);
        setAttrWhen.push_back(when);
        if (failing(SetAttr)) return -1;
        return Terminal::tcsetattr(fd, when, attrs);
    }
    int tcflush(int fd, int queue) override {
        if (failing(Flush)) return -1;
        return Terminal::tcflush(fd, queue);
    }
    int tcdrain(int fd) override {
        if (failing(Drain)) return -1;
        return Terminal::tcdrain(fd);
    }
    ssize_t read(int fd, void* buffer, size_t count) override {
        if (failing(Read)) return -1;
        return Terminal::read(fd, buffer, readLimit ? std::min(count, *readLimit) : count);
    }
    ssize_t write(int fd, const void* buffer, size_t count) override {
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        writes.emplace_back(bytes, bytes + count);
        if (failing(Write)) return -1;
        return Terminal::write(fd, buffer, writeLimit ? std::min(count, *writeLimit) : count);
    }

private:
    struct Failure {
        int error = 0;
        int times = 0;
    };

    bool failing(Step step) {
        calls.push_back(step);
        Failure& f = m_failures[step];
        if (f.times == 0) return false;
        if (f.times > 0) --f.times;
        errno = f.error;
        return true;
    }

    std::array<Failure, kStepCount> m_failures{};
};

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
// recording terminal seam. awakeFromNib has run; no line is open.
struct ControllerRig {
    explicit ControllerRig(const std::vector<std::string>& ports, bool fakeClock = false)
        : finder(std::vector<std::optional<std::string>>(ports.begin(), ports.end())),
          controller(ControllerServices{fakeClock ? static_cast<Clock&>(clock) : steadyClock,
                                        timers, diagnostics, terminal, finder}) {
        controller.connectControls(panel.controls());
        controller.awakeFromNib();
        diagnostics.logLines.clear();
        diagnostics.outLines.clear();
        terminal.calls.clear();
    }
    // The application ends: an open line is closed and its lock released.
    ~ControllerRig() { controller.applicationWillTerminate(); }
    ControllerRig(const ControllerRig&) = delete;
    ControllerRig& operator=(const ControllerRig&) = delete;

    // Log lines since the last call.
    std::vector<std::string> takeLog() {
        std::vector<std::string> lines;
        lines.swap(diagnostics.logLines);
        return lines;
    }

    FakePanel panel;
    FakeTimerService timers;
    FakeDiagnostics diagnostics;
    FakeClock clock;
    SteadyClock steadyClock;
    SeamTerminal terminal;
    FixedPortFinder finder;
    SerialController controller;
};

} // namespace deckhand::test
