// SPDX-License-Identifier: MIT
// deckhand-cli monitor: tap ports read on the poll() reactor, the line monitor's
// events written as JSON Lines, CSV and a pcap capture.
#include "cli/monitor_command.h"

#include "app/line_monitor.h"
#include "app/monitor_capture.h"
#include "app/poll_reactor.h"
#include "app/tap_session.h"
#include "cli/lookup.h"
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

std::string dumped(const nlohmann::json& object) {
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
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

} // namespace

CLI::App* addMonitorCommand(CLI::App& app, MonitorOptions& options) {
    CLI::App* monitor = app.add_subcommand(
        "monitor", "Watch a live controller-to-deck line through tap ports, never writing");
    monitor
        ->add_option("PORT", options.ports,
                     "One port carrying both directions, or two: the controller's "
                     "commands, then the device's replies")
        ->expected(1, 2)
        ->required();
    monitor->add_option("--jsonl", options.jsonl,
                        "Write JSON Lines records to FILE instead of stdout");
    monitor->add_option("--csv", options.csv, "Also write CSV rows to FILE");
    monitor->add_option("--pcap", options.pcap,
                        "Also write a pcap capture (link type USER0) to FILE");
    monitor->add_option("--duration", options.durationS, "Stop after S seconds")
        ->check(CLI::Range(0.0, 31536000.0));
    monitor->footer("With one port, a message's first byte says who sent it: groups 0x, 2x, 4x "
                    "and 6x come from the controller, 1x and 7x from the device.\n"
                    "Exit code: 0 nothing amiss, 1 something was flagged, 2 a port could not "
                    "be used or went away, 64 usage error.\n");
    return monitor;
}

int runMonitor(const MonitorOptions& options, StopSignals& stop) {
    std::ofstream jsonlFile;
    std::ofstream csvFile;
    if (!openOutput(options.jsonl, jsonlFile) || !openOutput(options.csv, csvFile))
        return kExitUsage;
    std::ostream& jsonl = options.jsonl.empty() ? std::cout : jsonlFile;

    NetworkSyscalls calls;
    SteadyClock clock;
    PollReactor reactor;
    TapSession session(calls, clock, reactor);
    auto closeAll = [&] {
        for (const std::string& problem : session.stop())
            std::cerr << "deckhand-cli: " << problem << '\n';
    };

    const int64_t wallAtZeroUs = wallClockUs() - static_cast<int64_t>(clock.microseconds());
    CaptureWriter capture;
    int exit = kExitPassed;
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
    const LineMonitor::Options& monitorOptions = session.monitorOptions();

    if (!options.pcap.empty()) {
        std::string error;
        if (!capture.open(options.pcap, wallAtZeroUs, error)) {
            std::cerr << "deckhand-cli: cannot write " << options.pcap << ": " << error << '\n';
            closeAll();
            return kExitUsage;
        }
    }

    // The run's first record: the ports and how far a stamp can be trusted.
    const uint64_t startUs = session.startUs();
    {
        nlohmann::json start;
        start["kind"] = "start";
        start["time_ms"] = monitorOptions.wallClockAtZeroMs + static_cast<int64_t>(startUs / 1000);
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
        jsonl << dumped(start) << '\n' << std::flush;
        note += "; stamp uncertainty " + std::to_string(monitorOptions.stampSlackUs) + " us";
        capture.note(startUs, note);
    }
    if (csvFile.is_open())
        csvFile << csvHeaderFull() << ",kind,direction,latency_us,latency_last_us,flags\n";

    deliver = [&](const MonitorEvent& e) {
        const nlohmann::json object =
            eventJson(e, monitorOptions.source, monitorOptions.wallClockAtZeroMs);
        jsonl << dumped(object) << '\n' << std::flush;
        if (csvFile.is_open()) csvFile << eventCsv(e, object) << '\n' << std::flush;
        capture.event(e);
        if (e.kind == MonitorEvent::Kind::PortGone)
            exit = kExitLineUnusable;
        else if (e.flags != 0 && exit == kExitPassed)
            exit = kExitFailed;
    };

    // The loop: the taps and the monitor's time-outs on the reactor, until
    // the duration, a stop signal or every port gone.
    bool done = false;
    session.setAllGone([&done] { done = true; });
    if (stop.descriptor() >= 0)
        reactor.watchReadable(stop.descriptor(), [&done, &stop] {
            if (stop.stopRequested()) done = true;
        });
    if (options.durationS >= 0)
        reactor.after(static_cast<uint64_t>(options.durationS * 1e6), [&done] { done = true; });
    // Without a signal descriptor a stop signal is seen within this wait.
    constexpr std::chrono::milliseconds kStopCheck{200};
    while (!done && !stop.stopRequested())
        reactor.runOnce(stop.descriptor() >= 0 ? std::chrono::milliseconds(60'000) : kStopCheck);

    closeAll();
    const LineMonitor::Counts counts = session.counts();
    if (!capture.close()) {
        std::cerr << "deckhand-cli: writing " << options.pcap << " failed\n";
        return kExitUsage;
    }
    if ((jsonlFile.is_open() && !jsonlFile.flush()) || (csvFile.is_open() && !csvFile.flush())) {
        std::cerr << "deckhand-cli: writing the records failed\n";
        return kExitUsage;
    }
    std::cerr << "deckhand-cli: monitor: " << counts.exchanges << " exchanges, "
              << counts.commandsAlone << " commands unanswered, " << counts.repliesAlone
              << " replies without a command, " << counts.strayBytes << " stray bytes, "
              << counts.lineErrors << " line errors, " << counts.badChecksums << " bad checksums\n";
    return exit;
}

} // namespace deckhand::cli
