// SPDX-License-Identifier: MIT
// deckhand-cli replay: drive a deck with a recorded link's commands and say
// where its replies differ from the recorded ones, or write the recording
// as an acceptance script.
#include "app/output_file.h"
#include "cli/lookup.h"
#include "cli/output.h"
#include "cli/replay.h"
#include "cli/subcommands.h"

#include <chrono>
#include <iostream>

namespace deckhand::cli {
namespace {

class ReplayCommand final : public Command {
public:
    void addOptions(CLI::App& sub) override;
    std::optional<int> prepare(bool emulate) override;
    bool usesLine() const override { return m_toScript.empty(); }
    int run(LineSession* line, StopSignals& stop) override;

private:
    int writeScript();
    int drive(LineSession& line, StopSignals& stop);

    std::string m_capture;
    std::string m_timing = "recorded";
    std::string m_toScript;
    std::string m_jsonl;
    bool m_exact = false;
    double m_toleranceMs = 5.0;
    Recording m_recording;
};

void ReplayCommand::addOptions(CLI::App& sub) {
    addPortOption(sub);
    sub.add_option("CAPTURE", m_capture,
                   "A capture of deckhand-cli monitor: JSON Lines (--jsonl) or pcap (--pcap)");
    sub.add_option("--timing", m_timing,
                   "recorded: send each command after the recorded pause; asap: each right "
                   "after the last reply")
        ->check(CLI::IsMember({"recorded", "asap"}));
    sub.add_flag("--exact", m_exact,
                 "Compare time data replies byte for byte too (by default only their kind and "
                 "length, as time codes move on)");
    sub.add_option("--tolerance-ms", m_toleranceMs,
                   "A reply this much later or earlier than recorded differs (default 5)")
        ->check(CLI::Range(0.0, 10'000.0));
    sub.add_option("--jsonl", m_jsonl, "Write each difference and a summary as JSON Lines to FILE");
    sub.add_option("--to-script", m_toScript,
                   "Write the recording as a deckhand-cli run script (YAML) to FILE instead of "
                   "replaying it; PORT is then left out");
    sub.footer("Exit code: 0 the deck answered as recorded, 1 a reply differed, 2 the line could "
               "not be used or was lost, 64 a usage error or a capture that cannot be played, 74 "
               "an output that could not be written.\n");
}

std::optional<int> ReplayCommand::prepare(bool emulate) {
    // One positional is the capture: with --to-script, or with --emulate.
    if (m_capture.empty()) {
        m_capture = port();
        port().clear();
    }
    if (m_capture.empty()) {
        printUsageError("CAPTURE is required\nRun with --help for more information.");
        return kExitUsage;
    }
    if (!m_toScript.empty() && !port().empty()) {
        printUsageError("--to-script writes a file and uses no line: give CAPTURE alone");
        return kExitUsage;
    }
    (void)emulate;
    std::string error;
    if (!readRecording(m_capture, m_recording, error)) {
        printUsageError(error);
        return kExitUsage;
    }
    for (const std::string& warning : m_recording.warnings)
        std::cerr << "deckhand-cli: " << m_capture << ": " << warning << '\n';
    return std::nullopt;
}

int ReplayCommand::run(LineSession* line, StopSignals& stop) {
    return line == nullptr ? writeScript() : drive(*line, stop);
}

int ReplayCommand::writeScript() {
    std::string error;
    if (!writeWholeFile(m_toScript, recordingScript(m_recording, "replay of " + m_capture),
                        error)) {
        std::cerr << "deckhand-cli: " << error << '\n';
        return kExitOutput;
    }
    std::cout << "wrote " << m_recording.exchanges.size() << " steps to " << m_toScript << '\n';
    return kExitPassed;
}

int ReplayCommand::drive(LineSession& line, StopSignals& stop) {
    const ReplayOptions options{m_exact, static_cast<uint64_t>(m_toleranceMs * 1000.0)};
    const auto& exchanges = m_recording.exchanges;
    std::string jsonl;
    size_t differing = 0;
    size_t sent = 0;
    bool lost = false;
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < exchanges.size() && !lost; ++i) {
        const RecordedExchange& recorded = exchanges[i];
        if (m_timing == "recorded" && i > 0 && recorded.stampUs > exchanges[0].stampUs) {
            const auto due =
                start + std::chrono::microseconds(recorded.stampUs - exchanges[0].stampUs);
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                due - std::chrono::steady_clock::now());
            if (wait.count() > 0 && !stop.wait(wait.count())) break;
        }
        if (stop.stopRequested()) break;
        const Exchange exchange = line.exchange(recorded.command, LineSession::kOriginReplay);
        ++sent;
        ReplayDifference d;
        d.what = replayDifferences(recorded, exchange, options, d.replyUs);
        lost = exchange.loss.gone;
        if (d.what.empty()) continue;
        ++differing;
        d.index = i + 1;
        d.command = exchange.record.command;
        d.sent = recorded.command;
        d.recordedReply = recorded.reply;
        if (!exchange.record.reply.empty()) d.reply = exchange.record.reply;
        d.recordedUs = recorded.roundTripUs;
        std::cout << differenceText(d) << '\n';
        jsonl += dumped(differenceJson(d)) + '\n';
    }
    const bool whole = sent == exchanges.size();
    std::cout << "replay: " << sent << " of " << exchanges.size() << " recorded exchanges sent, "
              << differing << (differing == 1 ? " differs" : " differ") << " from the recording"
              << (whole ? "" : " (stopped early)") << '\n';
    if (lost) std::cerr << "deckhand-cli: line lost: " << line.path() << '\n';
    if (!m_jsonl.empty()) {
        jsonl += dumped({{"kind", "summary"},
                         {"capture", m_capture},
                         {"recorded", exchanges.size()},
                         {"sent", sent},
                         {"differing", differing},
                         {"complete", whole}}) +
                 '\n';
        std::string error;
        if (!writeWholeFile(m_jsonl, jsonl, error)) {
            std::cerr << "deckhand-cli: " << error << '\n';
            return kExitOutput;
        }
    }
    if (lost) return kExitLineUnusable;
    return differing == 0 && whole ? kExitPassed : kExitFailed;
}

} // namespace

std::unique_ptr<Command> makeReplayCommand() {
    return std::make_unique<ReplayCommand>();
}

} // namespace deckhand::cli
