// SPDX-License-Identifier: MIT
// deckhand-cli: drive a deck over a 9-pin serial line from the command line.
#include "app/exchange_record.h"
#include "app/output_file.h"
#include "cli/emulated_deck.h"
#include "cli/line_session.h"
#include "cli/lookup.h"
#include "cli/monitor_command.h"
#include "cli/qualify.h"
#include "cli/script.h"
#include "cli/watch_timeline.h"
#include "protocol/catalogue.h"
#include "protocol/command_set.h"
#include "protocol/format.h"
#include "serial/port_info.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <optional>
#include <sstream>
#include <string>

namespace deckhand::cli {
namespace {

// A round trip over this many microseconds is marked: the deck should
// answer within 9 ms.
constexpr uint64_t kSlowRoundTripUs = kReplyBudgetUs;

// The time between time code requests in watch: about one frame.
constexpr int64_t kWatchPeriodMs = 40;

struct Options {
    bool emulate = false;
    bool json = false;
    std::string port;
    std::string command;
    std::vector<std::string> commandWords;
    double periodS = 0.1;
    int64_t count = -1;
    double durationS = -1;
    std::string sequence;
    std::string source = "ltc";
    std::string output;
    std::string script;
    std::string junit;
    int fps = 30;         // for time codes typed after send
    bool changes = false; // watch: one row per status change
    std::string rate;     // watch: the continuity check's rate, empty from the deck
};

void printUsageError(const std::string& text) {
    std::cerr << "deckhand-cli: " << text << '\n';
}

// Pushes standard output out; false (errno saying why) when it could not be
// written: a full disk, a closed pipe.
bool stdoutWritten() {
    errno = 0;
    std::cout.flush();
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0 || !std::cout) {
        if (errno == 0) errno = EIO;
        return false;
    }
    return true;
}

// Set once the failure of standard output has been said.
bool g_stdoutFailureReported = false;

int reportStdoutFailure(int error = 0) {
    if (error == 0) error = errno != 0 ? errno : EIO;
    if (!g_stdoutFailureReported)
        std::cerr << "deckhand-cli: cannot write the output: " << std::strerror(error) << '\n';
    g_stdoutFailureReported = true;
    return kExitOutput;
}

std::string roundTripText(uint64_t us) {
    return format("%.3f ms%s", static_cast<double>(us) / 1000.0,
                  us > kSlowRoundTripUs ? "  (over 9 ms)" : "");
}

nlohmann::json exchangeJson(const Exchange& exchange) {
    nlohmann::json object = recordJson(exchange.record);
    object["mark"] = replyMarkName(exchange.mark);
    object["slow"] = exchange.record.roundTripUs > kSlowRoundTripUs;
    object["details"] = decodedJson(exchange);
    return object;
}

std::string dumped(const nlohmann::json& object) {
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void printExchange(const Exchange& exchange, std::ostream& out) {
    const ExchangeRecord& r = exchange.record;
    out << "sent:       " << spacedHex(r.sent) << "  (" << r.command << ")\n";
    if (r.reply.empty())
        out << "reply:      none\n";
    else
        out << "reply:      " << spacedHex(r.reply) << replyMarkText(exchange.mark) << '\n';
    out << "outcome:    " << r.outcome;
    if (exchange.reply.outcome == ReplyOutcome::Short)
        out << format(" (%d of %d bytes)", exchange.reply.count, exchange.reply.expected);
    if (exchange.loss.gone)
        out << " (" << (exchange.loss.error != 0 ? std::strerror(exchange.loss.error) : "hung up")
            << ")";
    out << '\n';
    if (exchange.reply.outcome == ReplyOutcome::Complete)
        out << "reply kind: " << replyKindText(exchange) << '\n';
    if (!r.decoded.empty()) out << "meaning:    " << r.decoded << '\n';
    out << "round trip: " << roundTripText(r.roundTripUs) << '\n';
}

// The exit code an exchange alone earns: 0 for a complete reply other than a
// NAK, 1 for a NAK, silence, a short reply, a failed write, a bad checksum or
// an unexpected reply, 2 for a lost line.
int exchangeExit(const Exchange& exchange) {
    if (exchange.loss.gone) return kExitLineUnusable;
    if (exchange.writeFailed || exchange.reply.outcome != ReplyOutcome::Complete ||
        exchange.isNak || exchange.replyFault)
        return kExitFailed;
    return kExitPassed;
}

void reportLoss(const LineSession& line, const Exchange& exchange) {
    std::cerr << "deckhand-cli: line lost: " << line.path() << " - "
              << (exchange.loss.error != 0 ? std::strerror(exchange.loss.error) : "hung up")
              << " (device unplugged?)\n";
}

int listPorts(const Options& options) {
    const PortInfoList list = listPortInfo();
    if (list.error != 0) {
        std::cerr << "deckhand-cli: cannot enumerate serial ports: " << std::strerror(-list.error)
                  << '\n';
        return kExitLineUnusable;
    }
    if (options.json) {
        nlohmann::json ports = nlohmann::json::array();
        for (const auto& port : list.ports)
            ports.push_back({{"path", port.path},
                             {"vendor", port.vendor},
                             {"model", port.model},
                             {"serial", port.serial}});
        std::cout << dumped(nlohmann::json{{"ports", ports}}) << '\n';
        return kExitPassed;
    }
    if (list.ports.empty()) std::cout << "no serial ports found\n";
    for (const auto& port : list.ports) {
        std::cout << port.path;
        if (!port.vendor.empty() || !port.model.empty() || !port.serial.empty())
            std::cout << "  vendor=" << port.vendor << " model=" << port.model
                      << " serial=" << port.serial;
        std::cout << '\n';
    }
    return kExitPassed;
}

int sendCommand(const Options& options, LineSession& line) {
    const Message message = resolveCommand(options.command, options.fps);
    const Exchange exchange = line.exchange(message.bytes);
    if (options.json)
        std::cout << dumped(exchangeJson(exchange)) << '\n';
    else
        printExchange(exchange, std::cout);
    if (exchange.loss.gone) reportLoss(line, exchange);
    return exchangeExit(exchange);
}

int statusCommand(const Options& options, LineSession& line) {
    static constexpr uint8_t kStatusBytes0To9[] = {0x61, 0x20, 0x0A, 0x8B};
    const Bytes messages[] = {kDeviceTypeRequestMsg, kStatusBytes0To9, kCurrTimeSenseLTCMsg};
    nlohmann::json result = nlohmann::json::object();
    nlohmann::json exchanges = nlohmann::json::array();
    int exit = kExitPassed;
    for (const Bytes message : messages) {
        const Exchange exchange = line.exchange(message);
        exchanges.push_back(exchangeJson(exchange));
        exit = std::max(exit, exchangeExit(exchange));
        // Anything else is said as its outcome and meaning.
        const auto plain = [&] {
            if (options.json) return;
            std::cout << format(
                "%-12s %s%s\n", (exchange.record.command + ":").c_str(),
                exchange.record.outcome.c_str(),
                exchange.record.decoded.empty() ? "" : (" - " + exchange.record.decoded).c_str());
        };
        std::visit(
            Overloaded{
                [&](const std::monostate&) { plain(); },
                [&](const ModelReport& model) {
                    result["model"] = model.text;
                    result["device_code"] = format("%04x", static_cast<unsigned>(model.code));
                    if (!options.json)
                        std::cout << format("device type: %s (code %04x)\n", model.text.c_str(),
                                            static_cast<unsigned>(model.code));
                },
                [&](const TimecodeReport& time) {
                    result["timecode"] = time.text;
                    result["time_source"] = timeSourceLogName(time.kind);
                    if (!options.json)
                        std::cout << "time code:   " << timeSourceLogName(time.kind) << ' '
                                  << time.text << '\n';
                },
                [&](const StatusReport& status) {
                    nlohmann::json bytes = nlohmann::json::array();
                    if (!options.json) std::cout << "status:\n";
                    for (int i = 0; i < status.count; ++i) {
                        const int index = status.start + i;
                        const uint8_t value = status.bytes[static_cast<size_t>(i)];
                        nlohmann::json bits = nlohmann::json::object();
                        std::vector<std::string> set;
                        for (int bit = 0; bit < 8; ++bit) {
                            const bool on = (value & (1U << bit)) != 0;
                            bits[statusBitName(index, bit)] = on;
                            if (on) set.push_back(statusBitName(index, bit));
                        }
                        bytes.push_back({{"byte", index}, {"value", value}, {"bits", bits}});
                        if (!options.json)
                            std::cout << format("  byte %d: %02x%s%s\n", index,
                                                static_cast<unsigned>(value),
                                                set.empty() ? "" : "  ", joined(set, ", ").c_str());
                    }
                    result["status"] = bytes;
                },
                [&](const SenseReport&) { plain(); },
            },
            exchange.report);
        if (exchange.loss.gone) {
            reportLoss(line, exchange);
            break;
        }
    }
    if (options.json) {
        result["source"] = line.path();
        result["exchanges"] = exchanges;
        std::cout << dumped(result) << '\n';
    }
    return exit;
}

int pollCommand(const Options& options, LineSession& line, StopSignals& stop) {
    std::vector<std::vector<uint8_t>> sequence;
    if (options.sequence.empty()) {
        for (int index : kPollSequence) {
            const Bytes bytes = kCommands[static_cast<size_t>(index)].message;
            sequence.emplace_back(bytes.begin(), bytes.end());
        }
    } else {
        std::string rest = options.sequence;
        size_t pos = 0;
        while (pos <= rest.size()) {
            const size_t comma = rest.find(',', pos);
            const std::string name =
                rest.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
            const Message message = resolveCommand(name);
            if (!message.ok()) {
                printUsageError("--sequence: " + message.error);
                return kExitUsage;
            }
            sequence.push_back(message.bytes);
            if (comma == std::string::npos) break;
            pos = comma + 1;
        }
    }
    const auto periodMs = static_cast<int64_t>(std::llround(options.periodS * 1000.0));
    const auto start = std::chrono::steady_clock::now();
    auto next = start;
    int exit = kExitPassed;
    for (int64_t n = 0; options.count < 0 || n < options.count; ++n) {
        if (options.durationS >= 0 && std::chrono::steady_clock::now() - start >=
                                          std::chrono::duration<double>(options.durationS))
            break;
        if (stop.stopRequested()) break;
        const auto& message = sequence[static_cast<size_t>(n) % sequence.size()];
        const Exchange exchange = line.exchange(message, LineSession::kOriginPoll);
        std::cout << dumped(exchangeJson(exchange)) << '\n';
        // A closed pipe (poll | head) or a full disk ends the run.
        if (!stdoutWritten()) return reportStdoutFailure();
        if (exchange.loss.gone) {
            reportLoss(line, exchange);
            return kExitLineUnusable;
        }
        if (exchangeExit(exchange) != kExitPassed) exit = kExitFailed;
        next += std::chrono::milliseconds(periodMs);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              next - std::chrono::steady_clock::now())
                              .count();
        if (left > 0 && !stop.wait(left)) break;
        if (left < 0) next = std::chrono::steady_clock::now();
    }
    return exit;
}

int watchCommand(const Options& options, LineSession& line, StopSignals& stop) {
    const Bytes message =
        options.source == "vitc" ? Bytes(kCurrTimeSenseVITCMsg) : Bytes(kCurrTimeSenseLTCMsg);
    OutputFile file;
    // The log is read while it grows, so it is written in place.
    if (!options.output.empty() && !file.open(options.output, OutputFile::Mode::Stream)) {
        printUsageError(file.error());
        return kExitOutput;
    }
    // What a step wrote, handed on whole to the file or standard output;
    // false once that failed.
    std::ostringstream out;
    auto flush = [&] {
        const std::string text = out.str();
        out.str({});
        if (text.empty()) return true;
        if (!options.output.empty()) return file.write(text);
        std::cout << text;
        return stdoutWritten();
    };
    auto outputFailed = [&] {
        if (options.output.empty()) return reportStdoutFailure();
        printUsageError(file.error());
        return static_cast<int>(kExitOutput);
    };
    WatchTimeline timeline({options.changes, options.json, parseFrameRate(options.rate)}, out);
    const auto steadyUs = [] {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
    };
    auto next = std::chrono::steady_clock::now();
    while (!stop.stopRequested()) {
        const uint64_t sentUs = steadyUs();
        const Exchange exchange = line.exchange(message, LineSession::kOriginPoll);
        timeline.timecodeRead(exchange, sentUs, steadyUs());
        if (options.changes) {
            // The timeline writes its rows when the status changes.
        } else if (options.json) {
            out << dumped(exchangeJson(exchange)) << '\n';
        } else {
            // A time read is written as its source and time, anything else as its outcome.
            const std::string read = std::visit(
                Overloaded{
                    [&](const TimecodeReport& time) {
                        return std::string(timeSourceLogName(time.kind)) + ' ' + time.text;
                    },
                    [&](const std::monostate&) { return exchange.record.outcome; },
                    [&](const ModelReport&) { return exchange.record.outcome; },
                    [&](const StatusReport&) { return exchange.record.outcome; },
                    [&](const SenseReport&) { return exchange.record.outcome; },
                },
                exchange.report);
            out << isoTimeText(exchange.record.wallClockMs) << ' ' << read << ' '
                << roundTripText(exchange.record.roundTripUs) << '\n';
        }
        if (!flush()) return outputFailed();
        if (exchange.loss.gone) {
            reportLoss(line, exchange);
            if (!options.output.empty() && !file.commit()) return outputFailed();
            return kExitLineUnusable;
        }
        const Exchange status = line.exchange(watchStatusRequest(timeline.wantsShortStatus()),
                                              LineSession::kOriginPoll);
        timeline.statusRead(status);
        if (!flush()) return outputFailed();
        if (status.loss.gone) {
            reportLoss(line, status);
            if (!options.output.empty() && !file.commit()) return outputFailed();
            return kExitLineUnusable;
        }
        next += std::chrono::milliseconds(kWatchPeriodMs);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              next - std::chrono::steady_clock::now())
                              .count();
        if (left > 0 && !stop.wait(left)) break;
        if (left < 0) next = std::chrono::steady_clock::now();
    }
    timeline.finish(wallClockMs());
    if (!flush()) return outputFailed();
    if (!options.output.empty() && !file.commit()) return outputFailed();
    return kExitPassed;
}

int runCommand(const Options& options, const Script& script, LineSession& line, StopSignals& stop) {
    const ScriptOutcome outcome = runScript(script, line, stop, std::cout);
    std::cout << format("%lld of %lld steps passed",
                        static_cast<long long>(outcome.stepsRun() - outcome.stepsFailed()),
                        static_cast<long long>(outcome.stepsRun()));
    if (outcome.interrupted) std::cout << " (interrupted)";
    std::cout << '\n';
    if (!options.junit.empty()) {
        std::string error;
        if (!writeWholeFile(options.junit, junitXml(script, outcome), error)) {
            printUsageError(error);
            return kExitOutput;
        }
    }
    if (outcome.outputFailed) return reportStdoutFailure(outcome.outputError);
    if (!stdoutWritten()) return reportStdoutFailure();
    if (outcome.lineLost) {
        std::cerr << "deckhand-cli: line lost: " << line.path() << '\n';
        return kExitLineUnusable;
    }
    return outcome.passed() ? kExitPassed : kExitFailed;
}

int run(int argc, char** argv) {
    StopSignals stop;
    // Before any thread starts, so the emulated deck's thread inherits the mask.
    if (!stop.install())
        std::cerr << "deckhand-cli: cannot watch for SIGINT, SIGTERM, SIGHUP and SIGQUIT\n";

    Options options;
    CLI::App app{"Drive a broadcast VTR over a Sony 9-pin (RS-422) serial line.\n"
                 "Exit codes: 0 passed, 1 an expectation or exchange failed, 2 the line could "
                 "not be used, 64 usage error, 70 out of memory, 74 the output could not be "
                 "written.",
                 "deckhand-cli"};
    app.set_version_flag("--version", std::string(DECKHAND_VERSION));
    app.require_subcommand(1);
    app.add_flag("--emulate", options.emulate,
                 "Start the emulated deck on a pseudo-terminal for this run and use it as PORT "
                 "(PORT may then be omitted or given as -)");

    auto addPort = [&](CLI::App* sub) {
        sub->add_option(
            "PORT", options.port,
            "The serial line, e.g. /dev/ttyUSB0, tcp://HOST:PORT or rfc2217://HOST:PORT");
    };

    CLI::App* list = app.add_subcommand("list", "List the serial ports udev finds");
    list->add_flag("--json", options.json, "Print one JSON object");

    CLI::App* send = app.add_subcommand("send", "Send one command and print the exchange");
    addPort(send);
    send->add_option("COMMAND", options.commandWords,
                     "A catalogue name (any case), an alias, a command with its parameters "
                     "(cue 01:00:00:00, shuttle -32, jog 1), or hex bytes (\"20 01\", 20 01 or "
                     "2001; the checksum is appended, or checked if given)");
    send->add_flag("--json", options.json, "Print one JSON object");
    send->add_option("--fps", options.fps, "Frames a second of a time code typed after COMMAND")
        ->check(CLI::IsMember({25, 30}));
    send->footer("Aliases:\n" + aliasHelp() + "Commands with their parameters:\n" +
                 commandSetHelp() +
                 "Exit code: 0 a complete reply, 1 NAK, no reply, short reply or failed write, "
                 "2 the line could not be used or was lost, 64 an unknown command, bad hex or a "
                 "bad parameter.\n");

    CLI::App* status = app.add_subcommand(
        "status", "Read the device type, status bytes 0-9 (61 20 0A) and the LTC time code");
    addPort(status);
    status->add_flag("--json", options.json, "Print one JSON object");

    CLI::App* poll =
        app.add_subcommand("poll", "Poll the deck, one JSON Lines row per exchange, until stopped");
    addPort(poll);
    poll->add_option("--period", options.periodS, "Seconds between exchanges")
        ->check(CLI::Range(0.0, 3600.0));
    auto* countOption = poll->add_option("--count", options.count, "Stop after N exchanges")
                            ->check(CLI::NonNegativeNumber);
    poll->add_option("--duration", options.durationS, "Stop after S seconds")
        ->check(CLI::NonNegativeNumber)
        ->excludes(countOption);
    poll->add_option("--sequence", options.sequence,
                     "Commands to cycle through, comma-separated (default: the window's poll "
                     "sequence)");

    CLI::App* watch = app.add_subcommand(
        "watch", "Log the time code about every frame (40 ms) until SIGINT or SIGTERM");
    addPort(watch);
    watch->add_option("--source", options.source, "Time code source")
        ->check(CLI::IsMember({"ltc", "vitc"}, CLI::ignore_case));
    watch->add_option("--output", options.output, "Write the log to FILE instead of stdout");
    watch->add_flag("--json", options.json, "JSON Lines exchange records instead of text");
    watch->add_flag("--changes", options.changes,
                    "One row only when a status bit or the transport mode changes, with the time "
                    "code range since the last change");
    watch
        ->add_option("--rate", options.rate,
                     "Frame rate for the continuity check (default: from the deck)")
        ->check(CLI::IsMember({"24", "25", "29.97df", "30"}));
    watch->footer("While the deck plays at 1x, each time code read must advance by the frames "
                  "elapsed since the last one, within one frame; repeats, skips and backward "
                  "jumps are written as continuity rows.\n");

    CLI::App* runScriptCommand =
        app.add_subcommand("run", "Run an acceptance script (YAML) and print each step's result");
    addPort(runScriptCommand);
    runScriptCommand->add_option("SCRIPT", options.script, "The YAML script");
    runScriptCommand->add_option("--junit", options.junit, "Write a JUnit XML report to FILE");

    QualifyOptions qualifyOptions;
    std::string qualifyRate;
    CLI::App* qualifyCommand = app.add_subcommand(
        "qualify", "Qualify a deck: a battery of checks with a verdict each, written as one HTML "
                   "report (read-only unless --allow-transport)");
    addPort(qualifyCommand);
    qualifyCommand->add_option("--report", qualifyOptions.report, "Write the HTML report to FILE")
        ->required();
    qualifyCommand->add_option("--json", qualifyOptions.json, "Also write every figure as JSON");
    qualifyCommand->add_option("--tries", qualifyOptions.tries, "Exchanges per sense command")
        ->check(CLI::Range(1, 10000));
    qualifyCommand
        ->add_option("--play-seconds", qualifyOptions.playSeconds,
                     "Seconds of play for the continuity check")
        ->check(CLI::Range(0.5, 3600.0));
    qualifyCommand->add_flag("--allow-transport", qualifyOptions.allowTransport,
                             "Send stop and play: transition times and time code continuity");
    qualifyCommand
        ->add_option("--rate", qualifyRate,
                     "Frame rate for the continuity check (default: from the deck)")
        ->check(CLI::IsMember({"24", "25", "29.97df", "30"}));
    qualifyCommand->footer("Exit code: 0 no check failed, 1 a check failed, 2 the line could not "
                           "be used or was lost, 64 a usage error or a file that cannot be "
                           "written.\n");

    MonitorOptions monitorOptions;
    CLI::App* monitor = addMonitorCommand(app, monitorOptions);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? kExitPassed : kExitUsage;
    }
    // With --emulate PORT is left out or "-": any other first positional is
    // then the command's first word, or the script.
    if (send->parsed()) {
        const bool portIsCommand = options.emulate ? !options.port.empty() && options.port != "-"
                                                   : options.commandWords.empty();
        if (portIsCommand) {
            options.commandWords.insert(options.commandWords.begin(), options.port);
            options.port.clear();
        }
        for (const auto& word : options.commandWords)
            options.command += (options.command.empty() ? "" : " ") + word;
    }
    if (runScriptCommand->parsed() && options.script.empty())
        std::swap(options.script, options.port);
    if (send->parsed() && options.command.empty()) {
        printUsageError("COMMAND is required\nRun with --help for more information.");
        return kExitUsage;
    }
    if (runScriptCommand->parsed() && options.script.empty()) {
        printUsageError("SCRIPT is required\nRun with --help for more information.");
        return kExitUsage;
    }
    options.source = lowered(options.source);
    // NaN passes a range check; it would make an endless or zero wait.
    if (!std::isfinite(options.periodS) || !std::isfinite(options.durationS)) {
        printUsageError("--period and --duration take a finite number of seconds");
        return kExitUsage;
    }
    qualifyOptions.rate = parseFrameRate(qualifyRate);

    if (list->parsed()) {
        const int code = listPorts(options);
        return stdoutWritten() ? code : reportStdoutFailure();
    }
    if (monitor->parsed()) return runMonitor(monitorOptions, stop);

    // What is typed is checked before the line is touched.
    if (send->parsed()) {
        const Message message = resolveCommand(options.command, options.fps);
        if (!message.ok()) {
            printUsageError(message.error);
            return kExitUsage;
        }
    }
    if (qualifyCommand->parsed()) {
        const std::string problem = qualifyFilesProblem(qualifyOptions);
        if (!problem.empty()) {
            printUsageError(problem);
            return kExitUsage;
        }
    }
    std::optional<Script> script;
    if (runScriptCommand->parsed()) {
        std::string error;
        script = loadScript(options.script, error);
        if (!script) {
            printUsageError(error);
            return kExitUsage;
        }
    }

    std::optional<EmulatedDeck> deck;
    if (options.port.empty() || options.port == "-") {
        if (!options.emulate) {
            printUsageError("PORT is required (or use --emulate)\nRun with --help for more "
                            "information.");
            return kExitUsage;
        }
        deck.emplace();
        if (const int rc = deck->start(); rc != 0) {
            std::cerr << "deckhand-cli: cannot start the emulated deck: " << std::strerror(-rc)
                      << '\n';
            return kExitLineUnusable;
        }
        options.port = deck->path();
    } else if (options.emulate) {
        printUsageError("give either PORT or --emulate (with PORT omitted or -), not both");
        return kExitUsage;
    }

    LineSession line(options.port);
    line.setStopSignals(&stop);
    std::string reason;
    if (!line.open(reason)) {
        std::cerr << "deckhand-cli: cannot use " << options.port << ": " << reason << '\n';
        return kExitLineUnusable;
    }
    int exit = kExitPassed;
    if (send->parsed())
        exit = sendCommand(options, line);
    else if (status->parsed())
        exit = statusCommand(options, line);
    else if (poll->parsed())
        exit = pollCommand(options, line, stop);
    else if (watch->parsed())
        exit = watchCommand(options, line, stop);
    else if (runScriptCommand->parsed())
        exit = runCommand(options, *script, line, stop);
    else if (qualifyCommand->parsed())
        exit = runQualify(qualifyOptions, line, stop);
    const std::string closeProblem = line.close();
    if (!closeProblem.empty())
        std::cerr << "deckhand-cli: closing " << options.port << ": " << closeProblem << '\n';
    // What was printed must have reached its reader.
    if (g_stdoutFailureReported || !stdoutWritten()) return reportStdoutFailure();
    return exit;
}

} // namespace
} // namespace deckhand::cli

int main(int argc, char** argv) {
    // Out of memory ends the program with a word, not an abort; the line was
    // closed as the stack unwound.
    try {
        return deckhand::cli::run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("deckhand-cli: out of memory\n", stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "deckhand-cli: internal error: %s\n", e.what());
    }
    return deckhand::cli::kExitSoftware;
}
