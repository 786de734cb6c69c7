// SPDX-License-Identifier: MIT
// deckhand-cli monitor: tap ports read on the poll() reactor, the line monitor's
// events written as JSON Lines, CSV and a pcap capture.
#include "cli/monitor_command.h"

#include "app/line_monitor.h"
#include "app/monitor_capture.h"
#include "app/output_file.h"
#include "app/poll_reactor.h"
#include "app/tap_record.h"
#include "app/tap_session.h"
#include "cli/lookup.h"
#include "cli/monitor_links.h"
#include "cli/output.h"
#include "cli/subcommands.h"
#include "serial/clock.h"
#include "serial/network_syscalls.h"
#include "serial/tap_line.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <sys/stat.h>
#include <utility>

namespace deckhand::cli {

namespace {

int64_t wallClockUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The exchange record's fields, then what the monitor adds.
nlohmann::json eventJson(const MonitorEvent& e, const ExchangeRecord& record) {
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
    if (!isMessageEvent(e)) object["bytes"] = spacedHex(e.bytes);
    return object;
}

// The CSV row from the same record as the JSON object, then the monitor's columns.
std::string eventCsv(const MonitorEvent& e, const ExchangeRecord& record) {
    std::string flags;
    for (const std::string& name : monitorFlagNames(e.flags))
        flags += (flags.empty() ? "" : "; ") + name;
    const bool exchange = e.kind == MonitorEvent::Kind::Exchange;
    return csvLineFull(record) + ',' + csvField(eventKindWord(e.kind)) + ',' + eventDirection(e) +
           ',' + (exchange ? std::to_string(e.latencyUs) : "") + ',' +
           (exchange ? std::to_string(e.latencyLastUs) : "") + ',' + csvField(flags);
}

// Where the run's events go: JSON Lines (a file or standard output), CSV and
// a pcap capture; and the exit code they earn. Every write is checked: the
// first that fails ends the run with 74.
struct MonitorOutputs {
    OutputFile jsonlFile;
    OutputFile csvFile;
    CaptureWriter capture;
    int exit = kExitPassed;
    // Said once, when the first write failed.
    bool broken = false;

    // Opens the files, each read as it grows (never through a link out of
    // its folder, never waiting on a FIFO); false with the reason said.
    bool open(const MonitorOptions& options, int64_t wallAtZeroUs) {
        if (!options.jsonl.empty() && !jsonlFile.open(options.jsonl, OutputFile::Mode::Stream))
            return refused(jsonlFile.error());
        if (!options.csv.empty() && !csvFile.open(options.csv, OutputFile::Mode::Stream))
            return refused(csvFile.error());
        std::string error;
        if (!options.pcap.empty() && !capture.open(options.pcap, wallAtZeroUs, error))
            return refused(error);
        return true;
    }

    // A JSON Lines record, to its file or standard output.
    void jsonl(const std::string& line) {
        if (broken) return;
        if (jsonlFile.isOpen()) {
            if (!jsonlFile.write(line + '\n')) fail(jsonlFile.error());
            return;
        }
        std::cout << line << '\n';
        if (!stdoutWritten()) {
            reportStdoutFailure();
            broken = true;
        }
    }

    void csv(const std::string& line) {
        if (!broken && csvFile.isOpen() && !csvFile.write(line + '\n')) fail(csvFile.error());
    }

    // One event to every output.
    void write(const MonitorEvent& e, const LineMonitor::Options& monitorOptions) {
        const ExchangeRecord record =
            tapRecord(e, monitorOptions.source, monitorOptions.wallClockAtZeroMs);
        jsonl(dumped(eventJson(e, record)));
        csv(eventCsv(e, record));
        if (!broken) {
            capture.event(e);
            if (capture.failed()) fail(capture.error());
        }
        if (e.kind == MonitorEvent::Kind::PortGone)
            exit = kExitLineUnusable;
        else if (e.flags != 0 && exit == kExitPassed)
            exit = kExitFailed;
    }

    void fail(const std::string& why) {
        if (!broken) printUsageError(why);
        broken = true;
    }

    bool refused(const std::string& why) {
        printUsageError(why);
        jsonlFile.abandon();
        csvFile.abandon();
        return false;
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
    outputs.jsonl(dumped(start));
    note += "; stamp uncertainty " + std::to_string(monitorOptions.stampSlackUs) + " us";
    outputs.capture.note(startUs, note);
    if (outputs.capture.failed()) outputs.fail(outputs.capture.error());
}

void closeAll(TapSession& session) {
    for (const std::string& problem : session.stop())
        std::cerr << "deckhand-cli: " << problem << '\n';
}

// The taps and the monitor's time-outs on the reactor, until the duration, a
// stop signal or every port gone.
void watchUntilDone(PollReactor& reactor, TapSession& session, StopSignals& stop, double durationS,
                    const MonitorOutputs& outputs) {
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
    while (!done && !outputs.broken && !stop.stopRequested())
        reactor.runOnce(stop.descriptor() >= 0 ? std::chrono::milliseconds(60'000) : kStopCheck);
}

// Closes the outputs and says what was seen; the exit code.
int finish(const LineMonitor::Counts& counts, MonitorOutputs& outputs) {
    if (!outputs.broken && !outputs.capture.close()) outputs.fail(outputs.capture.error());
    if (!outputs.broken && outputs.jsonlFile.isOpen() && !outputs.jsonlFile.commit())
        outputs.fail(outputs.jsonlFile.error());
    if (!outputs.broken && outputs.csvFile.isOpen() && !outputs.csvFile.commit())
        outputs.fail(outputs.csvFile.error());
    std::cerr << "deckhand-cli: monitor: " << counts.exchanges << " exchanges, "
              << counts.commandsAlone << " commands unanswered, " << counts.repliesAlone
              << " replies without a command, " << counts.strayBytes << " stray bytes, "
              << counts.lineErrors << " line errors, " << counts.badChecksums << " bad checksums\n";
    return outputs.broken ? static_cast<int>(kExitOutput) : outputs.exit;
}

class MonitorCommand final : public Command {
public:
    void addOptions(CLI::App& sub) override;
    std::optional<int> prepare(bool emulate) override;
    bool usesLine() const override { return false; }
    int run(LineSession* /*line*/, StopSignals& stop) override {
        if (!m_config.empty()) return runMonitorConfig(m_config, stop);
        return runMonitor(m_options, stop);
    }

private:
    MonitorOptions m_options;
    std::string m_config;
};

void MonitorCommand::addOptions(CLI::App& sub) {
    sub.add_option("PORT", m_options.ports,
                   "One port carrying both directions, or two: the controller's "
                   "commands, then the device's replies")
        ->expected(1, 2);
    sub.add_option("--config", m_config,
                   "Watch the links of a YAML file instead (deckhand-monitor.yaml(5)); "
                   "runs until SIGTERM or SIGINT, SIGHUP reopens the outputs");
    sub.add_option("--jsonl", m_options.jsonl,
                   "Write JSON Lines records to FILE instead of stdout");
    sub.add_option("--csv", m_options.csv, "Also write CSV rows to FILE");
    sub.add_option("--pcap", m_options.pcap, "Also write a pcap capture (link type USER1) to FILE");
    sub.add_option("--duration", m_options.durationS, "Stop after S seconds")
        ->check(finiteNumberIn(0.0, 31536000.0));
    sub.footer("With one port, a message's first byte says who sent it: groups 0x, 2x, 4x "
               "and 6x come from the controller, 1x and 7x from the device.\n"
               "Exit code: 0 nothing amiss, 1 something was flagged, 2 a port could not "
               "be used or went away, 64 usage error, 74 an output could not be written "
               "(the run ends at the first failed write).\n");
}

// True when both names reach one port: the same text, the same file, or one
// device through two nodes.
bool samePort(const std::string& a, const std::string& b) {
    if (a == b) return true;
    struct stat first {};
    struct stat second {};
    if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) return false;
    if (first.st_dev == second.st_dev && first.st_ino == second.st_ino) return true;
    return S_ISCHR(first.st_mode) && S_ISCHR(second.st_mode) && first.st_rdev == second.st_rdev;
}

// Either ports or a configuration of many links; no port or file twice.
std::optional<int> MonitorCommand::prepare(bool /*emulate*/) {
    if (m_config.empty() && m_options.ports.empty()) {
        printUsageError("monitor: PORT is required (one, or two), or --config FILE");
        return kExitUsage;
    }
    if (!m_config.empty() && (!m_options.ports.empty() || !m_options.jsonl.empty() ||
                              !m_options.csv.empty() || !m_options.pcap.empty())) {
        printUsageError("monitor: --config FILE names the ports and outputs itself; "
                        "give no PORT, --jsonl, --csv or --pcap with it");
        return kExitUsage;
    }
    const std::vector<std::string>& ports = m_options.ports;
    if (ports.size() == 2 && samePort(ports[0], ports[1])) {
        printUsageError("the same port given twice: " + ports[0] +
                        " (give one port for a merged tap)");
        return kExitUsage;
    }
    const std::pair<const char*, const std::string*> files[] = {
        {"--jsonl", &m_options.jsonl}, {"--csv", &m_options.csv}, {"--pcap", &m_options.pcap}};
    for (size_t i = 0; i < std::size(files); ++i)
        for (size_t j = i + 1; j < std::size(files); ++j)
            if (!files[i].second->empty() && !files[j].second->empty() &&
                sameOutputPath(*files[i].second, *files[j].second, OutputFile::Mode::Stream)) {
                printUsageError(std::string(files[i].first) + " and " + files[j].first +
                                " name the same file: " + *files[j].second);
                return kExitUsage;
            }
    return std::nullopt;
}

} // namespace

nlohmann::json monitorEventJson(const MonitorEvent& event, const std::string& source,
                                int64_t wallAtZeroMs) {
    return eventJson(event, tapRecord(event, source, wallAtZeroMs));
}

std::unique_ptr<Command> makeMonitorCommand() {
    return std::make_unique<MonitorCommand>();
}

int runMonitor(const MonitorOptions& options, StopSignals& stop) {
    MonitorOutputs outputs;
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
    // The files only once the ports are open, so that a run that cannot
    // start leaves nothing behind.
    if (!outputs.open(options, wallAtZeroUs)) {
        closeAll(session);
        return kExitOutput;
    }
    writeStart(session, outputs);
    outputs.csv(csvHeaderFull() + ",kind,direction,latency_us,latency_last_us,flags");
    const LineMonitor::Options& monitorOptions = session.monitorOptions();
    deliver = [&](const MonitorEvent& e) { outputs.write(e, monitorOptions); };

    if (!outputs.broken) watchUntilDone(reactor, session, stop, options.durationS, outputs);
    closeAll(session);
    return finish(session.counts(), outputs);
}

} // namespace deckhand::cli
