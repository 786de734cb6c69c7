// SPDX-License-Identifier: MIT
// The emulator's line ends (a pseudo-terminal, a device, tap links) and the loop serving a deck.
#include "emulator/line.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace deckhand::emulator {

namespace {

int fail(int* fds, int count) {
    const int error = errno;
    for (int i = 0; i < count; ++i)
        if (fds[i] >= 0) ::close(fds[i]);
    return -error;
}

} // namespace

uint64_t monotonicMicroseconds() {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1'000'000u +
           static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

int openPty(Pty& pty) {
    int fds[2] = {-1, -1};
    fds[0] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fds[0] < 0) return fail(fds, 2);
    if (grantpt(fds[0]) != 0 || unlockpt(fds[0]) != 0) return fail(fds, 2);
    char name[128];
    if (ptsname_r(fds[0], name, sizeof name) != 0) return fail(fds, 2);
    fds[1] = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fds[1] < 0) return fail(fds, 2);

    struct termios attrs {};
    if (tcgetattr(fds[1], &attrs) != 0) return fail(fds, 2);
    cfmakeraw(&attrs);
    if (tcsetattr(fds[1], TCSANOW, &attrs) != 0) return fail(fds, 2);

    const int flags = fcntl(fds[0], F_GETFL);
    if (flags < 0 || fcntl(fds[0], F_SETFL, flags | O_NONBLOCK) != 0) return fail(fds, 2);

    pty.master = fds[0];
    pty.slave = fds[1];
    pty.path = name;
    return 0;
}

void closePty(Pty& pty) {
    if (pty.master >= 0) ::close(pty.master);
    if (pty.slave >= 0) ::close(pty.slave);
    pty = Pty{};
}

int openDevice(const std::string& path, Device& device,
               const std::optional<UartSettings>& settings) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(&fd, 1);
    struct termios saved {};
    if (tcgetattr(fd, &saved) != 0) return fail(&fd, 1);

    struct termios attrs = saved;
    cfmakeraw(&attrs);
    cfsetspeed(&attrs, B38400);
    attrs.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | CRTSCTS);
    attrs.c_cflag |= CS8 | PARENB | PARODD | CLOCAL | CREAD;
    if (settings) {
        speed_t code = B38400;
        for (const auto& [baud, speed] :
             {std::pair{9600, B9600}, std::pair{19200, B19200}, std::pair{57600, B57600},
              std::pair{115200, B115200}, std::pair{230400, B230400}, std::pair{4800, B4800},
              std::pair{2400, B2400}, std::pair{1200, B1200}, std::pair{600, B600},
              std::pair{300, B300}})
            if (baud == settings->baud) code = speed;
        cfsetspeed(&attrs, code);
        if (settings->parity == Parity::None) attrs.c_cflag &= ~static_cast<tcflag_t>(PARENB);
        if (settings->parity == Parity::Even) attrs.c_cflag &= ~static_cast<tcflag_t>(PARODD);
    }
    attrs.c_cc[VMIN] = 0;
    attrs.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &attrs) != 0) return fail(&fd, 1);
    tcflush(fd, TCIOFLUSH);

    device.fd = fd;
    device.path = path;
    device.saved = saved;
    return 0;
}

void closeDevice(Device& device) {
    if (device.fd >= 0) {
        tcsetattr(device.fd, TCSANOW, &device.saved);
        ::close(device.fd);
    }
    device = Device{};
}

Tap::~Tap() {
    close();
}

int Tap::open() {
    close();
    Pty pty;
    if (const int rc = openPty(pty); rc != 0) return rc;
    // The slave is not kept open: the master then reports a hang-up exactly
    // while no reader has the tap open, and copies are not kept for nobody.
    // The raw settings stay with the pseudo-terminal for the next opener.
    ::close(pty.slave);
    m_master = pty.master;
    m_path = pty.path;
    m_hadReader = false;
    return 0;
}

void Tap::close() {
    if (m_master >= 0) ::close(m_master);
    m_master = -1;
    m_path.clear();
}

void Tap::discardLeftovers() {
    // Bytes the last reader left unread would reach the next one as if they
    // had just passed, so they are flushed from the slave's side.
    const int slave = ::open(m_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0) return;
    tcflush(slave, TCIFLUSH);
    ::close(slave);
}

void Tap::copy(std::span<const uint8_t> bytes) {
    if (m_master < 0 || bytes.empty()) return;
    struct pollfd hangup {};
    hangup.fd = m_master;
    if (poll(&hangup, 1, 0) == 1 && (hangup.revents & POLLHUP)) {
        if (m_hadReader) discardLeftovers();
        m_hadReader = false;
        m_unread += bytes.size();
        return;
    }
    m_hadReader = true;
    ssize_t n = 0;
    do
        n = ::write(m_master, bytes.data(), bytes.size());
    while (n < 0 && errno == EINTR);
    const size_t written = n > 0 ? static_cast<size_t>(n) : 0;
    m_copied += written;
    m_dropped += bytes.size() - written;
}

LineServer::LineServer(DeckOptions options) : m_deck(std::move(options)) {
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

LineServer::~LineServer() {
    if (m_wakeFd >= 0) ::close(m_wakeFd);
}

void LineServer::setTraceSink(std::function<void(const TraceRecord&)> sink) {
    std::lock_guard lock(m_mutex);
    m_sink = std::move(sink);
}

void LineServer::setDropSink(std::function<void(uint64_t)> sink) {
    std::lock_guard lock(m_mutex);
    m_dropSink = std::move(sink);
}

void LineServer::setTaps(Tap* received, Tap* sent) {
    m_receivedTap = received;
    m_sentTap = sent;
}

void LineServer::wake() {
    const uint64_t one = 1;
    if (m_wakeFd >= 0 && ::write(m_wakeFd, &one, sizeof one) < 0) {
        // Already signalled: the counter is far from full, so nothing is lost.
    }
}

void LineServer::stop() {
    m_stop = true;
    wake();
}

void LineServer::setOptions(const DeckOptions& options) {
    {
        std::lock_guard lock(m_mutex);
        m_deck.setOptions(options);
    }
    wake();
}

DeckOptions LineServer::options() const {
    std::lock_guard lock(m_mutex);
    return m_deck.options();
}

void LineServer::inject(std::span<const uint8_t> bytes) {
    {
        std::lock_guard lock(m_mutex);
        m_injected.insert(m_injected.end(), bytes.begin(), bytes.end());
    }
    wake();
}

Deck LineServer::snapshot() const {
    std::lock_guard lock(m_mutex);
    return m_deck;
}

// What run() keeps between its turns.
struct LineServer::Serving {
    // Bytes taken from the deck that the line has not accepted yet. More are
    // taken only once these are all written, so the rest of the queue stays in
    // the deck, where its bound holds.
    std::vector<uint8_t> unwritten;
    uint64_t dropped = 0;
    // Set when the deck had to drop replies and the line has not taken a byte
    // since: reading on would only drop more.
    bool full = false;
    bool wantInput = true;
    // The controller role's next command: when, and which.
    uint64_t nextCommandUs = 0;
    bool timeSenseNext = false;
};

std::optional<uint64_t> LineServer::nextWake(Serving& serving) {
    std::lock_guard lock(m_mutex);
    // Read while output goes out or the deck's queue has room, so a peer
    // that writes and never reads ends up waiting on its writes.
    const bool wasHeld = !serving.wantInput;
    serving.wantInput = serving.unwritten.empty() || !serving.full;
    if (serving.wantInput && wasHeld) m_deck.resumeInput(monotonicMicroseconds());
    // While the line refuses bytes, POLLOUT says when to go on; only a
    // stalled partial command needs the clock then, and not even that while
    // input is held back.
    std::optional<uint64_t> next;
    if (serving.unwritten.empty())
        next = m_deck.nextEventUs();
    else if (serving.wantInput)
        next = m_deck.partialDeadlineUs();
    if (m_faults.controllerPeriodUs != 0 && serving.unwritten.empty())
        next = next ? std::min(*next, serving.nextCommandUs) : serving.nextCommandUs;
    return next;
}

int LineServer::takeTurn(int fd, short revents, Serving& serving) {
    constexpr size_t kTakeAtOnce = 4096;
    uint8_t buffer[256];
    std::vector<TraceRecord> arrived;
    std::function<void(const TraceRecord&)> sink;
    std::function<void(uint64_t)> dropSink;
    uint64_t now = 0;
    {
        std::lock_guard lock(m_mutex);
        // One buffer per turn, so that replies go out between reads.
        if (revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = 0;
            do
                n = ::read(fd, buffer, sizeof buffer);
            while (n < 0 && errno == EINTR);
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -errno;
            // Copied before the deck answers, so a monitor sees the command
            // ahead of its reply.
            if (n > 0 && m_receivedTap)
                m_receivedTap->copy(std::span<const uint8_t>(buffer, static_cast<size_t>(n)));
            if (n > 0 && m_faults.echo) m_injected.insert(m_injected.end(), buffer, buffer + n);
            if (n > 0)
                m_deck.receive(std::span<const uint8_t>(buffer, static_cast<size_t>(n)),
                               monotonicMicroseconds());
            // A line that hangs up or fails keeps polling ready; give up on it.
            else if (revents & (POLLHUP | POLLERR))
                return -EIO;
        }
        now = monotonicMicroseconds();
        if (serving.wantInput) m_deck.advance(now);
        const bool lineTookAll = serving.unwritten.empty();
        serving.unwritten.insert(serving.unwritten.end(), m_injected.begin(), m_injected.end());
        m_injected.clear();
        if (lineTookAll) {
            const std::vector<uint8_t> due = onTheLine(m_deck.takeDue(now, kTakeAtOnce));
            serving.unwritten.insert(serving.unwritten.end(), due.begin(), due.end());
        }
        if (m_faults.controllerPeriodUs != 0 && serving.unwritten.empty() &&
            now >= serving.nextCommandUs) {
            const std::span<const uint8_t> command = serving.timeSenseNext
                                                         ? std::span(kControllerTimeSense)
                                                         : std::span(kControllerStatusSense);
            serving.unwritten.insert(serving.unwritten.end(), command.begin(), command.end());
            serving.timeSenseNext = !serving.timeSenseNext;
            serving.nextCommandUs = now + m_faults.controllerPeriodUs;
        }
        arrived = m_deck.takeTrace();
        sink = m_sink;
        if (m_deck.droppedReplies() != serving.dropped) {
            if (serving.dropped == 0) dropSink = m_dropSink;
            serving.dropped = m_deck.droppedReplies();
            serving.full = true;
        }
    }
    if (sink)
        for (const TraceRecord& record : arrived)
            sink(record);
    if (dropSink) dropSink(now);
    return 0;
}

std::vector<uint8_t> LineServer::onTheLine(std::vector<uint8_t> due) const {
    if (m_faults.echo || m_faults.controllerPeriodUs != 0) return {};
    if (due.empty() || !m_faults.deckSettings || m_faults.settingsFd < 0) return due;
    struct termios attrs {};
    if (tcgetattr(m_faults.settingsFd, &attrs) != 0) return due;
    // Read through a pseudo-terminal's slave, which keeps no PARENB.
    const std::optional<UartSettings> line = settingsOf(attrs, false);
    if (!line || *line == *m_faults.deckSettings) return due;
    const std::vector<ReceivedChar> chars = receiveAcross(due, *m_faults.deckSettings, *line);
    return deliveredBytes(chars, attrs.c_iflag);
}

int LineServer::writeOut(int fd, Serving& serving) {
    std::vector<uint8_t>& unwritten = serving.unwritten;
    while (!unwritten.empty()) {
        const ssize_t n = ::write(fd, unwritten.data(), unwritten.size());
        if (n > 0) {
            if (m_sentTap)
                m_sentTap->copy(std::span<const uint8_t>(unwritten.data(), static_cast<size_t>(n)));
            unwritten.erase(unwritten.begin(), unwritten.begin() + n);
            serving.full = false;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -errno;
        break;
    }
    return 0;
}

int LineServer::run(int fd, int stopFd) {
    if (m_wakeFd < 0) return -EMFILE;
    Serving serving;
    while (!m_stop) {
        const std::optional<uint64_t> next = nextWake(serving);
        struct timespec wait {};
        struct timespec* timeout = nullptr;
        if (next) {
            const uint64_t now = monotonicMicroseconds();
            const uint64_t left = *next > now ? *next - now : 0;
            wait.tv_sec = static_cast<time_t>(left / 1'000'000);
            wait.tv_nsec = static_cast<long>(left % 1'000'000) * 1000;
            timeout = &wait;
        }

        struct pollfd fds[3] = {};
        fds[0].fd = fd;
        fds[0].events = static_cast<short>((serving.wantInput ? POLLIN : 0) |
                                           (serving.unwritten.empty() ? 0 : POLLOUT));
        fds[1].fd = m_wakeFd;
        fds[1].events = POLLIN;
        fds[2].fd = stopFd;
        fds[2].events = POLLIN;
        const int ready = ppoll(fds, stopFd >= 0 ? 3 : 2, timeout, nullptr);
        if (ready < 0 && errno != EINTR) return -errno;
        if (stopFd >= 0 && (fds[2].revents & POLLIN)) break;
        if (fds[1].revents & POLLIN) {
            uint64_t count = 0;
            if (::read(m_wakeFd, &count, sizeof count) < 0) {
                // Nothing to drain: another wake got there first.
            }
        }
        if (fds[0].revents & POLLNVAL) return -EBADF;
        if (const int rc = takeTurn(fd, fds[0].revents, serving); rc != 0) return rc;
        if (const int rc = writeOut(fd, serving); rc != 0) return rc;
    }
    return 0;
}

} // namespace deckhand::emulator
