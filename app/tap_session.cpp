// SPDX-License-Identifier: MIT
// Tap ports read on the reactor and fed to the line monitor.
#include "app/tap_session.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace deckhand {

const char* tapSideWord(TapSide side) {
    switch (side) {
    case TapSide::Controller: return "controller";
    case TapSide::Device: return "device";
    case TapSide::Merged: break;
    }
    return "both";
}

TapSession::TapSession(Syscalls& calls, Clock& clock, Reactor& reactor)
    : m_calls(calls), m_clock(clock), m_reactor(reactor) {}

TapSession::~TapSession() {
    stop();
}

bool TapSession::anyLive() const {
    return std::any_of(m_ports.begin(), m_ports.end(), [](const Port& port) { return port.live; });
}

bool TapSession::start(const std::vector<std::string>& paths, const std::string& sysfsRoot,
                       int64_t wallClockAtZeroUs, LineMonitor::Sink sink) {
    stop();
    m_failure = Failure{};
    m_lastCounts = LineMonitor::Counts{};
    if (paths.empty() || paths.size() > 2) {
        m_failure.open.failedAt = OpenStage::Open;
        m_failure.open.error = EINVAL;
        return false;
    }
    m_ports.assign(paths.size(), Port{});
    for (size_t i = 0; i < m_ports.size(); ++i) {
        Port& port = m_ports[i];
        port.path = paths[i];
        port.side = m_ports.size() == 1 ? TapSide::Merged
                                        : (i == 0 ? TapSide::Controller : TapSide::Device);
        port.opened = openTapLine(m_calls, port.path.c_str(), sysfsRoot);
        if (!port.opened.open.ok()) {
            m_failure = Failure{port.path, port.opened.open, m_calls.failureReason()};
            closeAll();
            m_ports.clear();
            return false;
        }
        port.live = true;
        port.counters = port.opened.counters;
    }

    m_options = LineMonitor::Options{};
    m_options.merged = m_ports.size() == 1;
    m_options.parmrk = std::all_of(m_ports.begin(), m_ports.end(),
                                   [](const Port& port) { return port.opened.marks; });
    for (const Port& port : m_ports) {
        m_options.stampSlackUs = std::max(m_options.stampSlackUs, port.opened.stampUncertaintyUs);
        m_options.source += (m_options.source.empty() ? "" : "+") + port.path;
    }
    m_options.wallClockAtZeroMs = wallClockAtZeroUs / 1000;
    m_monitor = std::make_unique<LineMonitor>(m_options, std::move(sink));
    m_startUs = m_clock.microseconds();
    m_nextCounterUs = m_startUs + kCounterPeriodUs;
    for (size_t i = 0; i < m_ports.size(); ++i)
        m_ports[i].watch =
            m_reactor.watchReadable(m_ports[i].opened.open.line.fd, [this, i] { readPort(i); });
    arm();
    return true;
}

void TapSession::readPort(size_t index) {
    // Two ports are read controller first whichever woke: what the deck
    // answers is then never stamped before the command it answers.
    if (m_ports.size() == 2 && index == 1) drainPort(0);
    drainPort(index);
    if (m_ports.size() == 2 && index == 0) drainPort(1);
    arm();
}

void TapSession::drainPort(size_t index) {
    Port& port = m_ports[index];
    if (!port.live || !m_monitor) return;
    uint8_t buffer[4096];
    // A network line may hold more than one read takes, which no poll() sees.
    do {
        const ssize_t n = m_calls.read(port.opened.open.line.fd, buffer, sizeof buffer);
        const int readError = errno;
        const uint64_t stamp = m_clock.microseconds();
        if (n > 0) {
            m_monitor->feed(port.side, Bytes(buffer, static_cast<size_t>(n)), stamp);
            continue;
        }
        if (n < 0 && (readError == EAGAIN || readError == EINTR)) break;
        // Readable yet nothing to read, with a hang-up: the other end has gone.
        if (n == 0 && !m_calls.pollHangup(port.opened.open.line.fd)) break;
        portGone(index, stamp, n < 0 ? std::string(std::strerror(readError)) : "hung up");
        return;
    } while (m_monitor && port.live && m_calls.inputWaiting(port.opened.open.line.fd));
}

void TapSession::portGone(size_t index, uint64_t stampUs, const std::string& reason) {
    Port& port = m_ports[index];
    port.live = false;
    m_reactor.cancel(port.watch);
    port.watch = 0;
    m_monitor->portGone(port.side, stampUs, reason);
    arm();
    if (!anyLive() && m_allGone)
        m_reactor.post([this] {
            if (running() && !anyLive() && m_allGone) m_allGone();
        });
}

void TapSession::readCounters(uint64_t nowUs) {
    for (Port& port : m_ports) {
        if (!port.live || !port.counters) continue;
        const auto counters = readLineCounters(m_calls, port.opened.open.line.fd);
        if (!counters) continue;
        const std::string grown = countersGrown(*port.counters, *counters);
        if (!grown.empty()) m_monitor->driverCounted(port.side, nowUs, grown);
        port.counters = counters;
    }
}

void TapSession::arm() {
    if (!m_monitor) return;
    uint64_t wake = m_monitor->nextDeadline();
    const bool counting = std::any_of(m_ports.begin(), m_ports.end(), [](const Port& port) {
        return port.live && port.counters.has_value();
    });
    if (counting && (wake == 0 || m_nextCounterUs < wake)) wake = m_nextCounterUs;
    if (wake == m_timerAtUs && m_timer != 0) return;
    m_reactor.cancel(m_timer);
    m_timer = 0;
    m_timerAtUs = wake;
    if (wake == 0) return;
    const uint64_t now = m_clock.microseconds();
    m_timer = m_reactor.after(wake > now ? wake - now : 0, [this] { due(); });
}

void TapSession::due() {
    m_timer = 0;
    m_timerAtUs = 0;
    if (!m_monitor) return;
    const uint64_t now = m_clock.microseconds();
    m_monitor->tick(now);
    if (now >= m_nextCounterUs) {
        m_nextCounterUs = now + kCounterPeriodUs;
        readCounters(now);
    }
    arm();
}

std::vector<std::string> TapSession::closeAll() {
    std::vector<std::string> problems;
    for (Port& port : m_ports) {
        m_reactor.cancel(port.watch);
        port.watch = 0;
        port.live = false;
        if (port.opened.open.line.fd < 0) continue;
        const CloseResult closed = closeLine(m_calls, port.opened.open.line);
        if (closed.restoreError != 0)
            problems.push_back("closing " + port.path + ": cannot restore its settings: " +
                               std::strerror(closed.restoreError));
    }
    return problems;
}

std::vector<std::string> TapSession::stop() {
    if (!m_monitor) return {};
    m_reactor.cancel(m_timer);
    m_timer = 0;
    m_timerAtUs = 0;
    m_monitor->finish(m_clock.microseconds());
    std::vector<std::string> problems = closeAll();
    m_lastCounts = m_monitor->counts();
    m_monitor.reset();
    return problems;
}

} // namespace deckhand
