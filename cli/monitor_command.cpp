// SPDX-License-Identifier: MIT
// deckhand-cli monitor: tap ports read in a poll() loop, the line monitor's
// events written as JSON Lines, CSV and a pcap capture.
#include "cli/monitor_command.h"

#include "app/line_monitor.h"
#include "app/monitor_capture.h"
#include "cli/lookup.h"
#include "serial/clock.h"
#include "serial/network_syscalls.h"
#include "serial/tap_line.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <poll.h>

namespace deckhand::cli {

namespace {

// How often the driver's error counters are read.
constexpr uint64_t kCounterPeriodUs = 1'000'000;

struct Tap {
    std::string path;
    TapSide side = TapSide::Merged;
    TapOpenResult opened;
    bool live = false;
    std::optional<LineCounters> counters;
};

const char* sideWord(TapSide side) {
    switch (side) {
    case TapSide::Controller: return "controller";
    case TapSide::Device: return "device";
    case TapSide::Merged: break;
    }
    return "both";
}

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

// Reads what a ready tap holds and feeds it; false once the port is gone.
bool readTap(Tap& tap, Syscalls& calls, SteadyClock& clock, LineMonitor& monitor, short revents) {
    uint8_t buffer[4096];
    const ssize_t n = calls.read(tap.opened.open.line.fd, buffer, sizeof buffer);
    const uint64_t stamp = clock.microseconds();
    if (n > 0) {
        monitor.feed(tap.side, Bytes(buffer, static_cast<size_t>(n)), stamp);
        return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    // A read of nothing after POLLIN, or POLLHUP: the other end has gone.
    if (n == 0 && (revents & (POLLHUP | POLLERR)) == 0) return true;
    monitor.portGone(tap.side, stamp,
                     n < 0 ? std::string(std::strerror(errno)) : std::string("hung up"));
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
    std::vector<Tap> taps(options.ports.size());
    auto closeAll = [&] {
        for (Tap& tap : taps) {
            if (tap.opened.open.line.fd < 0) continue;
            const CloseResult closed = closeLine(calls, tap.opened.open.line);
            if (closed.restoreError != 0)
                std::cerr << "deckhand-cli: closing " << tap.path << ": cannot restore its "
                          << "settings: " << std::strerror(closed.restoreError) << '\n';
        }
    };
    for (size_t i = 0; i < taps.size(); ++i) {
        Tap& tap = taps[i];
        tap.path = options.ports[i];
        tap.side =
            taps.size() == 1 ? TapSide::Merged : (i == 0 ? TapSide::Controller : TapSide::Device);
        tap.opened = openTapLine(calls, tap.path.c_str(), "/sys");
        if (!tap.opened.open.ok()) {
            const std::string reason = calls.failureReason();
            std::cerr << "deckhand-cli: cannot use " << tap.path << ": "
                      << (reason.empty() ? openFailureText(tap.opened.open) : reason) << '\n';
            closeAll();
            return kExitLineUnusable;
        }
        tap.live = true;
        tap.counters = tap.opened.counters;
    }

    SteadyClock clock;
    const int64_t wallAtZeroUs = wallClockUs() - static_cast<int64_t>(clock.microseconds());
    LineMonitor::Options monitorOptions;
    monitorOptions.merged = taps.size() == 1;
    monitorOptions.parmrk =
        std::all_of(taps.begin(), taps.end(), [](const Tap& tap) { return tap.opened.marks; });
    for (const Tap& tap : taps) {
        monitorOptions.stampSlackUs =
            std::max(monitorOptions.stampSlackUs, tap.opened.stampUncertaintyUs);
        monitorOptions.source += (monitorOptions.source.empty() ? "" : "+") + tap.path;
    }
    monitorOptions.wallClockAtZeroMs = wallAtZeroUs / 1000;

    CaptureWriter capture;
    if (!options.pcap.empty()) {
        std::string error;
        if (!capture.open(options.pcap, wallAtZeroUs, error)) {
            std::cerr << "deckhand-cli: cannot write " << options.pcap << ": " << error << '\n';
            closeAll();
            return kExitUsage;
        }
    }

    // The run's first record: the ports and how far a stamp can be trusted.
    const uint64_t startUs = clock.microseconds();
    {
        nlohmann::json start;
        start["kind"] = "start";
        start["time_ms"] = monitorOptions.wallClockAtZeroMs + static_cast<int64_t>(startUs / 1000);
        start["source"] = monitorOptions.source;
        start["stamp_uncertainty_us"] = monitorOptions.stampSlackUs;
        start["parity_marks"] = monitorOptions.parmrk;
        nlohmann::json ports = nlohmann::json::array();
        std::string note = "deckhand monitor:";
        for (const Tap& tap : taps) {
            nlohmann::json port;
            port["path"] = tap.path;
            port["direction"] = sideWord(tap.side);
            port["latency_timer_ms"] =
                tap.opened.latencyTimerMs ? nlohmann::json(*tap.opened.latencyTimerMs) : nullptr;
            port["driver_counters"] = tap.counters.has_value();
            ports.push_back(port);
            note += " " + tap.path + " (" + sideWord(tap.side) + ")";
        }
        start["ports"] = ports;
        jsonl << dumped(start) << '\n' << std::flush;
        note += "; stamp uncertainty " + std::to_string(monitorOptions.stampSlackUs) + " us";
        capture.note(startUs, note);
    }
    if (csvFile.is_open())
        csvFile << csvHeaderFull() << ",kind,direction,latency_us,latency_last_us,flags\n";

    int exit = kExitPassed;
    LineMonitor monitor(monitorOptions, [&](const MonitorEvent& e) {
        const nlohmann::json object =
            eventJson(e, monitorOptions.source, monitorOptions.wallClockAtZeroMs);
        jsonl << dumped(object) << '\n' << std::flush;
        if (csvFile.is_open()) csvFile << eventCsv(e, object) << '\n' << std::flush;
        capture.event(e);
        if (e.kind == MonitorEvent::Kind::PortGone)
            exit = kExitLineUnusable;
        else if (e.flags != 0 && exit == kExitPassed)
            exit = kExitFailed;
    });

    // The loop: the stop signal, the taps and the monitor's next time-out.
    const bool timed = options.durationS >= 0;
    const uint64_t endUs = timed ? startUs + static_cast<uint64_t>(options.durationS * 1e6) : 0;
    uint64_t nextCounterUs = startUs + kCounterPeriodUs;
    std::vector<pollfd> fds;
    std::vector<Tap*> polled;
    while (true) {
        uint64_t now = clock.microseconds();
        if (timed && now >= endUs) break;
        uint64_t wakeUs = nextCounterUs;
        if (const uint64_t deadline = monitor.nextDeadline(); deadline != 0)
            wakeUs = std::min(wakeUs, deadline);
        if (timed) wakeUs = std::min(wakeUs, endUs);
        const int timeoutMs = wakeUs <= now ? 0 : static_cast<int>((wakeUs - now + 999) / 1000);

        fds.clear();
        polled.clear();
        fds.push_back(pollfd{stop.descriptor(), POLLIN, 0});
        for (Tap& tap : taps) {
            if (!tap.live) continue;
            fds.push_back(pollfd{tap.opened.open.line.fd, POLLIN, 0});
            polled.push_back(&tap);
        }
        if (polled.empty()) break;
        // With no signalfd, poll() skips the negative descriptor.
        const int ready = ::poll(fds.data(), fds.size(), timeoutMs);
        if (ready < 0 && errno != EINTR) {
            std::cerr << "deckhand-cli: poll: " << std::strerror(errno) << '\n';
            break;
        }
        if (stop.stopRequested()) break;
        for (size_t i = 0; ready > 0 && i < polled.size(); ++i) {
            const short revents = fds[i + 1].revents;
            if (revents == 0) continue;
            if (!readTap(*polled[i], calls, clock, monitor, revents)) polled[i]->live = false;
        }
        now = clock.microseconds();
        monitor.tick(now);
        if (now >= nextCounterUs) {
            nextCounterUs = now + kCounterPeriodUs;
            for (Tap& tap : taps) {
                if (!tap.live || !tap.counters) continue;
                const auto counters = readLineCounters(calls, tap.opened.open.line.fd);
                if (!counters) continue;
                const std::string grown = countersGrown(*tap.counters, *counters);
                if (!grown.empty()) monitor.driverCounted(tap.side, now, grown);
                tap.counters = counters;
            }
        }
    }
    monitor.finish(clock.microseconds());
    closeAll();
    if (!capture.close()) {
        std::cerr << "deckhand-cli: writing " << options.pcap << " failed\n";
        return kExitUsage;
    }
    if ((jsonlFile.is_open() && !jsonlFile.flush()) || (csvFile.is_open() && !csvFile.flush())) {
        std::cerr << "deckhand-cli: writing the records failed\n";
        return kExitUsage;
    }
    const LineMonitor::Counts& counts = monitor.counts();
    std::cerr << "deckhand-cli: monitor: " << counts.exchanges << " exchanges, "
              << counts.commandsAlone << " commands unanswered, " << counts.repliesAlone
              << " replies without a command, " << counts.strayBytes << " stray bytes, "
              << counts.lineErrors << " line errors, " << counts.badChecksums << " bad checksums\n";
    return exit;
}

} // namespace deckhand::cli
