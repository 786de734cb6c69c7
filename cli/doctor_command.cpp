// SPDX-License-Identifier: MIT
// deckhand-cli doctor: what is wrong with a line, in words; or, with --listen,
// what a live line carries, never writing.
#include "app/line_doctor.h"
#include "app/line_monitor.h"
#include "app/poll_reactor.h"
#include "app/tap_session.h"
#include "cli/emulated_deck.h"
#include "cli/lookup.h"
#include "cli/output.h"
#include "cli/subcommands.h"
#include "serial/network_syscalls.h"

#include <chrono>
#include <cstring>
#include <iostream>
#include <optional>

namespace deckhand::cli {
namespace {

nlohmann::json findingJson(const Finding& finding) {
    return {{"severity", severityWord(finding.severity)},
            {"kind", findingKindName(finding.kind)},
            {"cause", finding.cause},
            {"evidence", finding.evidence},
            {"action", finding.action}};
}

class DoctorCommand final : public Command {
public:
    void addOptions(CLI::App& sub) override {
        sub.add_option("PORT", m_port,
                       "The port to diagnose: a device, tcp://HOST:PORT or rfc2217://HOST:PORT; "
                       "with --listen one port carrying both directions, or the controller's "
                       "commands");
        sub.add_option("PORT2", m_port2, "With --listen: the port carrying the device's replies");
        sub.add_flag("--json", m_json, "Print one JSON object");
        sub.add_flag("--listen", m_listen,
                     "Never write: listen to a live line and say what it carries");
        sub.add_option("--seconds", m_seconds, "How long --listen listens (default 5)")
            ->check(CLI::Range(0.1, 3600.0));
        sub.footer("Without --listen: device type, status and time senses only (nothing that "
                   "moves the tape), other speeds and parities where the port can change, "
                   "within 15 s; the port's settings are put back.\n"
                   "Exit code: 0 healthy, 1 a fault was found, 2 the port cannot be used, "
                   "64 usage error.\n");
    }
    std::optional<int> prepare(bool emulate) override {
        m_emulate = emulate;
        m_ports.clear();
        for (const std::string& port : {m_port, m_port2})
            if (!port.empty() && !(emulate && port == "-")) m_ports.push_back(port);
        if (m_ports.size() == 2 && !m_listen) {
            printUsageError("a second PORT is for --listen");
            return kExitUsage;
        }
        if (m_seconds && !m_listen) {
            printUsageError("--seconds is for --listen");
            return kExitUsage;
        }
        if (m_ports.empty() && !emulate) {
            printUsageError("PORT is required (or use --emulate)\nRun with --help for more "
                            "information.");
            return kExitUsage;
        }
        if (!m_ports.empty() && emulate) {
            printUsageError("give either PORT or --emulate, not both");
            return kExitUsage;
        }
        return std::nullopt;
    }
    bool usesLine() const override { return false; }
    int run(LineSession* /*line*/, StopSignals& stop) override;

private:
    int diagnose(const std::string& port, StopSignals& stop);
    int listen(StopSignals& stop);
    void print(const Finding& finding) const {
        if (!m_json) std::cout << findingText(finding) << std::flush;
    }

    std::string m_port;
    std::string m_port2;
    std::vector<std::string> m_ports;
    bool m_json = false;
    bool m_listen = false;
    bool m_emulate = false;
    std::optional<double> m_seconds;
};

int DoctorCommand::run(LineSession* /*line*/, StopSignals& stop) {
    std::optional<EmulatedDeck> deck;
    if (m_emulate) {
        deck.emplace();
        if (const int rc = deck->start(); rc != 0) {
            std::cerr << "deckhand-cli: cannot start the emulated deck: " << std::strerror(-rc)
                      << '\n';
            return kExitLineUnusable;
        }
        m_ports = {deck->path()};
    }
    const int exit = m_listen ? listen(stop) : diagnose(m_ports.front(), stop);
    if (stdoutFailureReported() || !stdoutWritten()) return reportStdoutFailure();
    return exit;
}

int DoctorCommand::diagnose(const std::string& port, StopSignals& stop) {
    NetworkSyscalls calls;
    calls.setInterruptDescriptor(stop.descriptor());
    SteadyClock clock;
    PollReactor reactor;
    LineDoctor doctor(calls, clock, reactor);
    std::optional<DoctorResult> result;
    if (!m_json) std::cout << "Diagnosing " << port << "...\n" << std::flush;
    doctor.start(
        port, [this](const Finding& finding) { print(finding); },
        [&result](const DoctorResult& done) { result = done; });
    if (stop.descriptor() >= 0)
        reactor.watchReadable(stop.descriptor(), [&] {
            if (stop.stopRequested()) doctor.cancel();
        });
    while (!result && doctor.running())
        reactor.runOnce(std::chrono::milliseconds(200));
    if (!result) {
        std::cerr << "deckhand-cli: doctor stopped; the port was put back\n";
        return kExitFailed;
    }
    const int exit = result->exitCode();
    if (m_json) {
        nlohmann::json out;
        out["port"] = port;
        out["findings"] = nlohmann::json::array();
        for (const Finding& finding : result->findings)
            out["findings"].push_back(findingJson(finding));
        out["exit"] = exit;
        out["verdict"] = exit == 0 ? "healthy" : exit == 1 ? "fault" : "unusable";
        out["model"] =
            result->model.empty() ? nlohmann::json(nullptr) : nlohmann::json(result->model);
        out["exchanges"] = result->exchanges;
        out["elapsed_ms"] = static_cast<double>(result->elapsedUs) / 1000.0;
        if (result->trips)
            out["round_trips"] = {
                {"count", result->trips->count},        {"failed", result->trips->failed},
                {"median_us", result->trips->medianUs}, {"p95_us", result->trips->p95Us},
                {"worst_us", result->trips->worstUs},   {"budget_us", kReplyBudgetUs}};
        std::cout << dumped(out) << '\n';
    } else {
        std::cout << (exit == 0   ? "The line is healthy."
                      : exit == 1 ? "A fault was found."
                                  : "The port cannot be used.")
                  << format(" (%d exchanges in %.1f s)\n", result->exchanges,
                            static_cast<double>(result->elapsedUs) / 1e6);
    }
    return exit;
}

int DoctorCommand::listen(StopSignals& stop) {
    NetworkSyscalls calls;
    SteadyClock clock;
    PollReactor reactor;
    TapSession session(calls, clock, reactor);
    ListenTally tally;
    const bool started = session.start(
        m_ports, "/sys", 0, [&tally](const MonitorEvent& event) { tallyEvent(tally, event); });
    if (!started) {
        const TapSession::Failure& failure = session.failure();
        const Finding finding = findings::openFailed(failure.path, failure.open.failedAt,
                                                     failure.open.error, failure.reason, {});
        if (m_json)
            std::cout << dumped({{"ports", m_ports},
                                 {"findings", {findingJson(finding)}},
                                 {"exit", kExitLineUnusable}})
                      << '\n';
        else
            print(finding);
        return kExitLineUnusable;
    }
    const double seconds = m_seconds.value_or(5.0);
    bool done = false;
    session.setAllGone([&done] { done = true; });
    if (stop.descriptor() >= 0)
        reactor.watchReadable(stop.descriptor(), [&] {
            if (stop.stopRequested()) done = true;
        });
    const uint64_t startUs = clock.microseconds();
    reactor.after(static_cast<uint64_t>(seconds * 1e6), [&done] { done = true; });
    while (!done)
        reactor.runOnce(std::chrono::milliseconds(200));
    for (const std::string& problem : session.stop())
        std::cerr << "deckhand-cli: " << problem << '\n';
    const double heardFor = static_cast<double>(clock.microseconds() - startUs) / 1e6;
    const Finding finding = findings::listened(tally, heardFor, m_ports);
    const int exit = finding.severity == Severity::Fault ? kExitFailed : kExitPassed;
    if (m_json)
        std::cout << dumped({{"ports", m_ports},
                             {"listen", true},
                             {"seconds", heardFor},
                             {"findings", {findingJson(finding)}},
                             {"commands", tally.commands},
                             {"replies", tally.replies},
                             {"exchanges", tally.exchanges},
                             {"line_errors", tally.lineErrors},
                             {"bad_messages", tally.badMessages},
                             {"stray_bytes", tally.strayBytes},
                             {"exit", exit}})
                  << '\n';
    else
        print(finding);
    return exit;
}

} // namespace

std::unique_ptr<Command> makeDoctorCommand() {
    return std::make_unique<DoctorCommand>();
}

} // namespace deckhand::cli
