// SPDX-License-Identifier: MIT
// Many links on one reactor: their tap sessions, outputs, retries and metrics.
#include "cli/monitor_links.h"

#include "app/epoll_reactor.h"
#include "app/link_metrics.h"
#include "app/monitor_capture.h"
#include "app/output_file.h"
#include "app/tap_session.h"
#include "cli/lookup.h"
#include "cli/metrics_server.h"
#include "cli/monitor_command.h"
#include "cli/output.h"
#include "cli/service_notify.h"
#include "protocol/format.h"
#include "serial/clock.h"
#include "serial/network_syscalls.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <iostream>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace deckhand::cli {

std::string linksUpText(size_t up, size_t total) {
    return std::to_string(up) + " of " + std::to_string(total) + (total == 1 ? " link" : " links") +
           " up";
}

namespace {

int64_t wallClockNowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The inode at `path`, or 0 when there is nothing there.
ino_t inodeAt(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

void say(const std::string& text) {
    std::cerr << "deckhand-cli: " << text << '\n' << std::flush;
}

struct Link {
    LinkConfig config;
    size_t index = 0;
    std::unique_ptr<TapSession> session;
    LinkMetrics metrics;
    OutputFile jsonl;
    ino_t jsonlInode = 0;
    bool jsonlFailed = false;
    // Records waiting for the next flush: a write a record would cost the
    // reading thread more than the record itself at tens of links.
    std::string jsonlPending;
    CaptureWriter pcap;
    ino_t pcapInode = 0;
    bool up = false;
    std::string lastProblem; // said once until it changes
    Reactor::Handle retry = 0;
    bool restartPosted = false;
};

class Monitor {
public:
    Monitor(const MonitorConfig& config, StopSignals& stop)
        : m_config(config), m_stop(stop), m_board(names(config)) {
        m_wallAtZeroUs = wallClockNowUs() - static_cast<int64_t>(m_clock.microseconds());
        for (size_t i = 0; i < config.links.size(); ++i) {
            auto link = std::make_unique<Link>();
            link->config = config.links[i];
            link->index = i;
            link->metrics = LinkMetrics(static_cast<double>(wallClockNowUs()) / 1e6);
            link->session = std::make_unique<TapSession>(m_calls, m_clock, m_reactor);
            m_links.push_back(std::move(link));
        }
    }

    int run();

private:
    static std::vector<std::string> names(const MonitorConfig& config) {
        std::vector<std::string> out;
        for (const LinkConfig& link : config.links)
            out.push_back(link.name);
        return out;
    }

    bool openOutputs(Link& link);
    void reopenOutputs();
    void tryOpen(Link& link);
    void down(Link& link, const std::string& problem);
    void event(Link& link, const MonitorEvent& e);
    void writeJsonl(Link& link, const nlohmann::json& object);
    void flushJsonl(Link& link);
    void flushAll();
    void writeStart(Link& link);
    void publish(Link& link) {
        link.metrics.setUp(link.up);
        m_board.publish(link.index, link.metrics.counters());
    }
    void statusChanged();
    void keepAlive();
    void signalled();
    void realTime();

    const MonitorConfig& m_config;
    StopSignals& m_stop;
    NetworkSyscalls m_calls;
    SteadyClock m_clock;
    EpollReactor m_reactor;
    MetricsBoard m_board;
    ServiceNotifier m_notifier;
    std::vector<std::unique_ptr<Link>> m_links;
    int64_t m_wallAtZeroUs = 0;
    bool m_done = false;
    Reactor::Handle m_flushTimer = 0;
    // Records reach their files within this, or sooner when this many bytes wait.
    static constexpr uint64_t kFlushPeriodUs = 200'000;
    static constexpr size_t kFlushBytes = size_t{16} * 1024;
};

bool Monitor::openOutputs(Link& link) {
    if (!link.config.jsonl.empty()) {
        if (!link.jsonl.open(link.config.jsonl, OutputFile::Mode::Append)) {
            say("link " + link.config.name + ": " + link.jsonl.error());
            return false;
        }
        link.jsonlInode = inodeAt(link.config.jsonl);
        link.jsonlFailed = false;
    }
    if (!link.config.pcap.empty()) {
        std::string error;
        if (!link.pcap.open(link.config.pcap, m_wallAtZeroUs, error)) {
            say("link " + link.config.name + ": cannot write " + link.config.pcap + ": " + error);
            return false;
        }
        link.pcapInode = inodeAt(link.config.pcap);
    }
    return true;
}

// After a rotation (the file moved or removed) a new file is started at the
// path; a file still in its place is kept.
void Monitor::reopenOutputs() {
    for (auto& link : m_links) {
        const LinkConfig& config = link->config;
        if (!config.jsonl.empty() && (link->jsonlFailed || !link->jsonl.isOpen() ||
                                      inodeAt(config.jsonl) != link->jsonlInode)) {
            flushJsonl(*link);
            if (link->jsonl.isOpen() && !link->jsonl.commit())
                say("link " + config.name + ": " + link->jsonl.error());
            if (link->jsonl.open(config.jsonl, OutputFile::Mode::Append)) {
                link->jsonlInode = inodeAt(config.jsonl);
                link->jsonlFailed = false;
                if (link->up) writeStart(*link);
            } else {
                say("link " + config.name + ": " + link->jsonl.error());
            }
        }
        if (!config.pcap.empty() && inodeAt(config.pcap) != link->pcapInode) {
            if (link->pcap.isOpen() && !link->pcap.close())
                say("link " + config.name + ": writing " + config.pcap + " failed");
            std::string error;
            if (link->pcap.open(config.pcap, m_wallAtZeroUs, error))
                link->pcapInode = inodeAt(config.pcap);
            else
                say("link " + config.name + ": cannot write " + config.pcap + ": " + error);
        }
    }
}

void Monitor::writeJsonl(Link& link, const nlohmann::json& object) {
    if (!link.jsonl.isOpen()) return;
    link.jsonlPending += dumped(object);
    link.jsonlPending += '\n';
    if (link.jsonlPending.size() >= kFlushBytes) flushJsonl(link);
}

void Monitor::flushAll() {
    for (auto& link : m_links)
        flushJsonl(*link);
    m_flushTimer = m_reactor.after(kFlushPeriodUs, [this] { flushAll(); });
}

void Monitor::flushJsonl(Link& link) {
    if (link.jsonlPending.empty()) return;
    std::string pending;
    pending.swap(link.jsonlPending);
    if (!link.jsonl.isOpen()) return;
    if (!link.jsonl.write(pending) && !link.jsonlFailed) {
        // Said once; SIGHUP tries the file again.
        link.jsonlFailed = true;
        say("link " + link.config.name + ": " + link.jsonl.error() +
            " (records dropped until SIGHUP)");
    }
}

void Monitor::writeStart(Link& link) {
    const TapSession& session = *link.session;
    const LineMonitor::Options& options = session.monitorOptions();
    nlohmann::json start;
    start["kind"] = "start";
    start["link"] = link.config.name;
    start["time_ms"] = options.wallClockAtZeroMs + static_cast<int64_t>(session.startUs() / 1000);
    start["source"] = options.source;
    start["stamp_uncertainty_us"] = options.stampSlackUs;
    start["parity_marks"] = options.parmrk;
    nlohmann::json ports = nlohmann::json::array();
    for (const TapSession::Port& tap : session.ports())
        ports.push_back({{"path", tap.path}, {"direction", tapSideWord(tap.side)}});
    start["ports"] = ports;
    writeJsonl(link, start);
    if (link.pcap.isOpen())
        link.pcap.note(session.startUs(),
                       "deckhand monitor: link " + link.config.name + ", " + options.source);
}

void Monitor::event(Link& link, const MonitorEvent& e) {
    link.metrics.take(e, m_wallAtZeroUs / 1000);
    m_board.publish(link.index, link.metrics.counters());
    if (link.jsonl.isOpen()) {
        nlohmann::json object =
            monitorEventJson(e, link.session->monitorOptions().source, m_wallAtZeroUs / 1000);
        object["link"] = link.config.name;
        writeJsonl(link, object);
    }
    if (link.pcap.isOpen()) link.pcap.event(e);
    if (e.kind == MonitorEvent::Kind::PortGone && !link.restartPosted) {
        // The session may not be stopped from its own callback.
        link.restartPosted = true;
        Link* target = &link;
        m_reactor.post([this, target] {
            target->restartPosted = false;
            down(*target, "a port went away");
        });
    }
}

void Monitor::down(Link& link, const std::string& problem) {
    if (link.session->running())
        for (const std::string& left : link.session->stop())
            say("link " + link.config.name + ": " + left);
    const bool wasUp = link.up;
    link.up = false;
    publish(link);
    if (wasUp || problem != link.lastProblem) {
        say("link " + link.config.name + " down: " + problem + "; trying again every " +
            format("%g", m_config.retrySeconds) + " s");
        link.lastProblem = problem;
    }
    if (wasUp) statusChanged();
    Link* target = &link;
    m_reactor.cancel(link.retry);
    link.retry =
        m_reactor.after(static_cast<uint64_t>(m_config.retrySeconds * 1e6), [this, target] {
            target->retry = 0;
            tryOpen(*target);
        });
}

void Monitor::tryOpen(Link& link) {
    Link* target = &link;
    const bool started =
        link.session->start(link.config.ports, "/sys", m_wallAtZeroUs,
                            [this, target](const MonitorEvent& e) { event(*target, e); });
    if (!started) {
        const TapSession::Failure& failure = link.session->failure();
        down(link, "cannot use " + failure.path + ": " +
                       (failure.reason.empty() ? openFailureText(failure.open, failure.path)
                                               : failure.reason));
        return;
    }
    link.up = true;
    link.lastProblem.clear();
    publish(link);
    say("link " + link.config.name + " up: " + link.session->monitorOptions().source);
    writeStart(link);
    statusChanged();
}

void Monitor::statusChanged() {
    size_t up = 0;
    for (const auto& link : m_links)
        up += link->up ? 1 : 0;
    m_notifier.status(linksUpText(up, m_links.size()));
}

void Monitor::keepAlive() {
    m_notifier.keepAlive();
    m_reactor.after(m_notifier.watchdogUs() / 2, [this] { keepAlive(); });
}

// The stop signals are read here rather than through StopSignals, as SIGHUP
// does not stop this monitor.
void Monitor::signalled() {
    signalfd_siginfo info{};
    while (::read(m_stop.descriptor(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo == SIGHUP)
            reopenOutputs();
        else
            m_done = true;
    }
}

void Monitor::realTime() {
    if (m_config.realtimePriority <= 0) return;
    sched_param param{};
    param.sched_priority = m_config.realtimePriority;
    const int error = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    if (error != 0)
        say("realtime_priority " + std::to_string(m_config.realtimePriority) + " refused (" +
            std::strerror(error) + "): the links are read at the normal policy");
}

int Monitor::run() {
    if (!m_reactor.ok()) {
        say(std::string("cannot make an epoll descriptor: ") + std::strerror(errno));
        return kExitLineUnusable;
    }
    for (auto& link : m_links)
        if (!openOutputs(*link)) return kExitUsage;
    MetricsServer server(m_board);
    for (auto& link : m_links)
        publish(*link);
    if (m_config.metricsPort > 0) {
        std::string error;
        if (!server.start(m_config.metricsHost, m_config.metricsPort, error)) {
            say(error);
            return kExitLineUnusable;
        }
        say("metrics at http://" + m_config.metricsHost + ':' +
            std::to_string(m_config.metricsPort) + "/metrics");
    }
    // The server's threads were started at the normal policy; only this one reads the links.
    realTime();
    if (m_stop.descriptor() >= 0)
        m_reactor.watchReadable(m_stop.descriptor(), [this] { signalled(); });
    for (auto& link : m_links)
        tryOpen(*link);
    size_t up = 0;
    for (const auto& link : m_links)
        up += link->up ? 1 : 0;
    m_notifier.ready(linksUpText(up, m_links.size()));
    if (m_notifier.watchdogUs() > 0) keepAlive();
    flushAll();

    constexpr std::chrono::milliseconds kStopCheck{200};
    while (!m_done) {
        m_reactor.runOnce(m_stop.descriptor() >= 0 ? std::chrono::milliseconds(60'000)
                                                   : kStopCheck);
        if (m_stop.descriptor() < 0 && m_stop.stopRequested()) m_done = true;
    }
    m_notifier.stopping();
    m_reactor.cancel(m_flushTimer);
    int exit = kExitPassed;
    for (auto& link : m_links) {
        m_reactor.cancel(link->retry);
        for (const std::string& left : link->session->stop()) {
            say("link " + link->config.name + ": " + left);
            exit = kExitLineUnusable;
        }
        flushJsonl(*link);
        if (link->jsonl.isOpen() && !link->jsonl.commit()) {
            say("link " + link->config.name + ": " + link->jsonl.error());
            exit = kExitUsage;
        }
        if (link->pcap.isOpen() && !link->pcap.close()) {
            say("link " + link->config.name + ": writing " + link->config.pcap + " failed");
            exit = kExitUsage;
        }
    }
    server.stop();
    return exit;
}

} // namespace

int runMonitorConfig(const std::string& configPath, StopSignals& stop) {
    std::vector<std::string> errors;
    const MonitorConfig config = readMonitorConfig(configPath, errors);
    if (!errors.empty()) {
        for (const std::string& error : errors)
            std::cerr << error << '\n';
        return kExitUsage;
    }
    Monitor monitor(config, stop);
    return monitor.run();
}

} // namespace deckhand::cli
