// SPDX-License-Identifier: MIT
// deckhand-cli monitor: tap ports read on the poll() reactor, the line monitor's
// events written as JSON Lines, CSV and a pcap capture.
#include "cli/monitor_command.h"

#include "app/line_monitor.h"
#include "app/monitor_capture.h"
#include "app/poll_reactor.h"
#include "app/tap_session.h"
#include "cli/lookup.h"
#include "cli/output.h"
#include "cli/subcommands.h"
#include "serial/clock.h"
#include "serial/network_syscalls.h"
#include "serial/tap_line.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>

namespace deckhand::cli {

namespace {

int64_t wallClockUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The exchange record's fields, then what the monitor adds.
nlohmann::json eventJson(const MonitorEvent& e, const std::string& source, int64_t wallAtZeroMs) {
    ExchangeRecord record = e.record;
    const bool message = e.kind == MonitorEvent::Kind::Exchange ||
                         e.kind == MonitorEvent::Kind::Command ||
                         e.kind == MonitorEvent::Kind::Reply;
    if (!message) {
        record.wallClockMs = wallAtZeroMs + static_cast<int64_t>(e.stampUs / 1000);
        record.source = source;
        record.origin = "tap";
        record.outcome = eventKindWord(e.kind);
        record.decoded = e.note;
    }
    nlohmann::json object = recordJson(record);
    object["schema"] = kMonitorEventSchema;
    object["kind"] = eventKindWord(e.kind);
    object["direction"] = eventDirection(e);
    if (e.kind == MonitorEvent::Kind::Exchange) {
        object["latency_us"] = e.latencyUs;
        object["latency_last_us"] = e.latencyLastUs;
    } else {
        object["latency_us"] = nullptr;
        object["latency_last_us"] = nullptr;
    }
    object["flags"] = monitorFlagNames(e.flags);
    object["stamp_us"] = e.stampUs;
    if (!message) object["bytes"] = spacedHex(e.bytes);
    return object;
}

std::string eventCsv(const MonitorEvent& e, const nlohmann::json& object) {
    ExchangeRecord record = e.record;
    record.wallClockMs = object["time_ms"].get<int64_t>();
    record.source = object["source"].get<std::string>();
    record.origin = "tap";
    record.outcome = object["outcome"].get<std::string>();
    record.decoded = object["decoded"].get<std::string>();
    std::string flags;
    for (const std::string& name : monitorFlagNames(e.flags))
        flags += (flags.empty() ? "" : "; ") + name;
    const bool exchange = e.kind == MonitorEvent::Kind::Exchange;
    return csvLineFull(record) + ',' + csvField(eventKindWord(e.kind)) + ',' + eventDirection(e) +
           ',' + (exchange ? std::to_string(e.latencyUs) : "") + ',' +
           (exchange ? std::to_string(e.latencyLastUs) : "") + ',' + csvField(flags);
}

bool openOutput(const std::string& path, std::ofstream& file) {
    if (path.empty()) return true;
    file.open(path, std::ios::out | std::ios::trunc);
    if (file) return true;
    std::cerr << "deckhand-cli: cannot write " << path << ": " << std::strerror(errno) << '\n';
    return false;
}

// Where the run's events go: JSON Lines (a file or standard output), CSV and
// a pcap capture; and the exit code they earn.
struct MonitorOutputs {
    std::ofstream jsonlFile;
    std::ofstream csvFile;
    CaptureWriter capture;
    int exit = kExitPassed;

    std::ostream& jsonl() { return jsonlFile.is_open() ? jsonlFile : std::cout; }

    // One event to every output.
    void write(const MonitorEvent& e, const LineMonitor::Options& monitorOptions) {
        const nlohmann::json object =
            eventJson(e, monitorOptions.source, monitorOptions.wallClockAtZeroMs);
        jsonl() << dumped(object) << '\n' << std::flush;
        if (csvFile.is_open()) csvFile << eventCsv(e, object) << '\n' << std::flush;
        capture.event(e);
        if (e.kind == MonitorEvent::Kind::PortGone)
            exit = kExitLineUnusable;
        else if (e.flags != 0 && exit == kExitPassed)
            exit = kExitFailed;
    }
};

// The run's first record: the ports and how far a stamp can be trusted.
void writeStart(const TapSession& session, MonitorOutputs& outputs) {
    const LineMonitor::Options& monitorOptions = session.monitorOptions();
    const uint64_t startUs = session.startUs();
    nlohmann::json start;
    start["schema"] = kMonitorEventSchema;
    start["kind"] = "start";
    start["time_ms"] = monitorOptions.wallClockAtZeroMs + static_cast<int64_t>(startUs / 1000);
    start["time"] = isoTimeText(start["time_ms"].get<int64_t>());
    start["source"] = monitorOptions.source;
    start["stamp_uncertainty_us"] = monitorOptions.stampSlackUs;
    start["parity_marks"] = monitorOptions.parmrk;
    nlohmann::json ports = nlohmann::json::array();
    std::string note = "deckhand monitor:";
    for (const TapSession::Port& tap : session.ports()) {
        nlohmann::json port;
        port["path"] = tap.path;
        port["direction"] = tapSideWord(tap.side);
        port["latency_timer_ms"] =
            tap.opened.latencyTimerMs ? nlohmann::json(*tap.opened.latencyTimerMs) : nullptr;
        port["driver_counters"] = tap.counters.has_value();
        ports.push_back(port);
        note += " " + tap.path + " (" + tapSideWord(tap.side) + ")";
    }
    start["ports"] = ports;
    outputs.jsonl() << dumped(start) << '\n' << std::flush;
    note += "; stamp uncertainty " + std::to_string(monitorOptions.stampSlackUs) + " us";
    outputs.capture.note(startUs, note);
}

void closeAll(TapSession& session) {
    for (const std::string& problem : session.stop())
        std::cerr << "deckhand-cli: " << problem << '\n';
}

// The taps and the monitor's time-outs on the reactor, until the duration, a
// stop signal or every port gone.
void watchUntilDone(PollReactor& reactor, TapSession& session, StopSignals& stop,
                    double durationS) {
    bool done = false;
    session.setAllGone([&done] { done = true; });
    if (stop.descriptor() >= 0)
        reactor.watchReadable(stop.descriptor(), [&done, &stop] {
            if (stop.stopRequested()) done = true;
        });
    if (durationS >= 0)
        reactor.after(static_cast<uint64_t>(durationS * 1e6), [&done] { done = true; });
    // Without a signal descriptor a stop signal is seen within this wait.
    constexpr std::chrono::milliseconds kStopCheck{200};
    while (!done && !stop.stopRequested())
        reactor.runOnce(stop.descriptor() >= 0 ? std::chrono::milliseconds(60'000) : kStopCheck);
}

// Closes the outputs and says what was seen; the exit code.
int finish(const LineMonitor::Counts& counts, MonitorOutputs& outputs, const std::string& pcap) {
    if (!outputs.capture.close()) {
        std::cerr << "deckhand-cli: writing " << pcap << " failed\n";
        return kExitUsage;
    }
    if ((outputs.jsonlFile.is_open() && !outputs.jsonlFile.flush()) ||
        (outputs.csvFile.is_open() && !outputs.csvFile.flush())) {
        std::cerr << "deckhand-cli: writing the records failed\n";
        return kExitUsage;
    }
    std::cerr << "deckhand-cli: monitor: " << counts.exchanges << " exchanges, "
              << counts.commandsAlone << " commands unanswered, " << counts.repliesAlone
              << " replies without a command, " << counts.strayBytes << " stray bytes, "
              << counts.lineErrors << " line errors, " << counts.badChecksums << " bad checksums\n";
    return outputs.exit;
}

class MonitorCommand final : public Command {
public:
    void addOptions(CLI::App& sub) override;
    bool usesLine() const override { return false; }
    int run(LineSession* /*line*/, StopSignals& stop) override {
        return runMonitor(m_options, stop);
    }

private:
    MonitorOptions m_options;
};

void MonitorCommand::addOptions(CLI::App& sub) {
    sub.add_option("PORT", m_options.ports,
                   "One port carrying both directions, or two: the controller's "
                   "commands, then the device's replies")
        ->expected(1, 2)
        ->required();
    sub.add_option("--jsonl", m_options.jsonl,
                   "Write JSON Lines records to FILE instead of stdout");
    sub.add_option("--csv", m_options.csv, "Also write CSV rows to FILE");
    sub.add_option("--pcap", m_options.pcap, "Also write a pcap capture (link type USER0) to FILE");
    sub.add_option("--duration", m_options.durationS, "Stop after S seconds")
        ->check(CLI::Range(0.0, 31536000.0));
    sub.footer("With one port, a message's first byte says who sent it: groups 0x, 2x, 4x "
               "and 6x come from the controller, 1x and 7x from the device.\n"
               "Exit code: 0 nothing amiss, 1 something was flagged, 2 a port could not "
               "be used or went away, 64 usage error.\n");
}

} // namespace

std::unique_ptr<Command> makeMonitorCommand() {
    return std::make_unique<MonitorCommand>();
}

int runMonitor(const MonitorOptions& options, StopSignals& stop) {
    MonitorOutputs outputs;
    if (!openOutput(options.jsonl, outputs.jsonlFile) || !openOutput(options.csv, outputs.csvFile))
        return kExitUsage;

    NetworkSyscalls calls;
    SteadyClock clock;
    PollReactor reactor;
    TapSession session(calls, clock, reactor);
    const int64_t wallAtZeroUs = wallClockUs() - static_cast<int64_t>(clock.microseconds());
    // Set once the session has started; events reach the outputs through it.
    std::function<void(const MonitorEvent&)> deliver;
    const bool started =
        session.start(options.ports, "/sys", wallAtZeroUs, [&deliver](const MonitorEvent& e) {
            if (deliver) deliver(e);
        });
    if (!started) {
        const TapSession::Failure& failure = session.failure();
        std::cerr << "deckhand-cli: cannot use " << failure.path << ": "
                  << (failure.reason.empty() ? openFailureText(failure.open) : failure.reason)
                  << '\n';
        return kExitLineUnusable;
    }
    if (!options.pcap.empty()) {
        std::string error;
        if (!outputs.capture.open(options.pcap, wallAtZeroUs, error)) {
            std::cerr << "deckhand-cli: cannot write " << options.pcap << ": " << error << '\n';
            closeAll(session);
            return kExitUsage;
        }
    }
    writeStart(session, outputs);
    if (outputs.csvFile.is_open())
        outputs.csvFile << csvHeaderFull() << ",kind,direction,latency_us,latency_last_us,flags\n";
    const LineMonitor::Options& monitorOptions = session.monitorOptions();
    deliver = [&](const MonitorEvent& e) { outputs.write(e, monitorOptions); };

    watchUntilDone(reactor, session, stop, options.durationS);
    closeAll(session);
    return finish(session.counts(), outputs, options.pcap);
}

} // namespace deckhand::cli
