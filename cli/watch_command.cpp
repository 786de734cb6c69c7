// SPDX-License-Identifier: MIT
// deckhand-cli watch: the time code about every frame, as text, JSON Lines or status changes.
#include "app/output_file.h"
#include "cli/lookup.h"
#include "cli/output.h"
#include "cli/subcommands.h"
#include "cli/watch_timeline.h"
#include "protocol/catalogue.h"
#include "protocol/format.h"

#include <chrono>
#include <iostream>
#include <sstream>
#include <utility>

namespace deckhand::cli {
namespace {

// The time between time code requests: about one frame.
constexpr int64_t kWatchPeriodMs = 40;

// Where the log goes: --output's file, else standard output. What a step
// wrote is handed on whole.
class WatchOutput {
public:
    explicit WatchOutput(std::string path) : m_path(std::move(path)) {}
    // The log is read while it grows, so it is written in place.
    bool open() { return m_path.empty() || m_file.open(m_path, OutputFile::Mode::Stream); }
    std::ostringstream& out() { return m_out; }
    // False once writing failed.
    bool flush() {
        const std::string text = m_out.str();
        m_out.str({});
        if (text.empty()) return true;
        if (!m_path.empty()) return m_file.write(text);
        std::cout << text;
        return stdoutWritten();
    }
    bool commit() { return m_path.empty() || m_file.commit(); }
    // Says why writing failed; the exit code for it.
    int failed() {
        if (m_path.empty()) return reportStdoutFailure();
        printUsageError(m_file.error());
        return static_cast<int>(kExitOutput);
    }

private:
    std::string m_path;
    OutputFile m_file;
    std::ostringstream m_out;
};

uint64_t steadyUs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// A time read is written as its source and time, anything else as its outcome.
std::string readText(const Exchange& exchange) {
    return std::visit(Overloaded{
                          [&](const TimecodeReport& time) {
                              return std::string(timeSourceLogName(time.kind)) + ' ' + time.text +
                                     (time.notBcd ? " (digits not BCD: no time code)" : "");
                          },
                          [&](const std::monostate&) { return exchange.record.outcome; },
                          [&](const ModelReport&) { return exchange.record.outcome; },
                          [&](const StatusReport&) { return exchange.record.outcome; },
                          [&](const SenseReport&) { return exchange.record.outcome; },
                      },
                      exchange.report);
}

class WatchCommand final : public Command {
public:
    void addOptions(CLI::App& sub) override;
    std::optional<int> prepare(bool /*emulate*/) override {
        m_source = lowered(m_source);
        return std::nullopt;
    }
    int run(LineSession* line, StopSignals& stop) override;

private:
    // One time code read and one status read; an exit code ends the watch.
    std::optional<int> step(LineSession& line, WatchTimeline& timeline, WatchOutput& output);

    std::string m_source = "ltc";
    std::string m_output;
    bool m_json = false;
    bool m_changes = false; // one row per status change
    std::string m_rate;     // the continuity check's rate, empty from the deck
};

void WatchCommand::addOptions(CLI::App& sub) {
    addPortOption(sub);
    sub.add_option("--source", m_source, "Time code source")
        ->check(CLI::IsMember({"ltc", "vitc"}, CLI::ignore_case));
    sub.add_option("--output", m_output, "Write the log to FILE instead of stdout");
    sub.add_flag("--json", m_json, "JSON Lines exchange records instead of text");
    sub.add_flag("--changes", m_changes,
                 "One row only when a status bit or the transport mode changes, with the time "
                 "code range since the last change");
    sub.add_option("--rate", m_rate, "Frame rate for the continuity check (default: from the deck)")
        ->check(CLI::IsMember({"24", "25", "29.97df", "30"}));
    sub.footer("While the deck plays at 1x, each time code read must advance by the frames "
               "elapsed since the last one, within one frame; repeats, skips and backward "
               "jumps are written as continuity rows.\n");
}

std::optional<int> WatchCommand::step(LineSession& line, WatchTimeline& timeline,
                                      WatchOutput& output) {
    const Bytes message =
        m_source == "vitc" ? Bytes(kCurrTimeSenseVITCMsg) : Bytes(kCurrTimeSenseLTCMsg);
    const uint64_t sentUs = steadyUs();
    const Exchange exchange = line.exchange(message, LineSession::kOriginPoll);
    timeline.timecodeRead(exchange, sentUs, steadyUs());
    if (m_changes) {
        // The timeline writes its rows when the status changes.
    } else if (m_json) {
        output.out() << dumped(exchangeJson(exchange)) << '\n';
    } else {
        output.out() << isoTimeText(exchange.record.wallClockMs) << ' ' << readText(exchange) << ' '
                     << roundTripText(exchange.record.roundTripUs) << '\n';
    }
    if (!output.flush()) return output.failed();
    if (exchange.loss.gone) {
        reportLoss(line, exchange);
        if (!output.commit()) return output.failed();
        return kExitLineUnusable;
    }
    const Exchange status =
        line.exchange(watchStatusRequest(timeline.wantsShortStatus()), LineSession::kOriginPoll);
    timeline.statusRead(status);
    if (!output.flush()) return output.failed();
    if (status.loss.gone) {
        reportLoss(line, status);
        if (!output.commit()) return output.failed();
        return kExitLineUnusable;
    }
    return std::nullopt;
}

int WatchCommand::run(LineSession* line, StopSignals& stop) {
    WatchOutput output(m_output);
    if (!output.open()) return output.failed();
    WatchTimeline timeline({m_changes, m_json, parseFrameRate(m_rate)}, output.out());
    auto next = std::chrono::steady_clock::now();
    while (!stop.stopRequested()) {
        if (const std::optional<int> exit = step(*line, timeline, output)) return *exit;
        if (!stop.waitForNextPeriod(next, kWatchPeriodMs)) break;
    }
    timeline.finish(wallClockMs());
    if (!output.flush()) return output.failed();
    if (!output.commit()) return output.failed();
    return kExitPassed;
}

} // namespace

std::unique_ptr<Command> makeWatchCommand() {
    return std::make_unique<WatchCommand>();
}

} // namespace deckhand::cli
