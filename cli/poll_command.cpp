// SPDX-License-Identifier: MIT
// deckhand-cli poll: the window's poll sequence (or one typed) on a period, one JSON Lines row per
// exchange.
#include "cli/lookup.h"
#include "cli/output.h"
#include "cli/subcommands.h"
#include "protocol/catalogue.h"

#include <chrono>
#include <cmath>
#include <iostream>
#include <limits>

namespace deckhand::cli {
namespace {

class PollCommand final : public Command {
public:
    void addOptions(CLI::App& sub) override;
    int run(LineSession* line, StopSignals& stop) override;

private:
    // The messages to cycle through; false (said why) for a bad --sequence.
    bool readSequence(std::vector<std::vector<uint8_t>>& sequence) const;

    double m_periodS = 0.1;
    int64_t m_count = -1;
    double m_durationS = -1;
    std::string m_sequence;
};

void PollCommand::addOptions(CLI::App& sub) {
    addPortOption(sub);
    sub.add_option("--period", m_periodS, "Seconds between exchanges")
        ->check(finiteNumberIn(0.0, 3600.0));
    auto* countOption =
        sub.add_option("--count", m_count, "Stop after N exchanges")->check(CLI::NonNegativeNumber);
    sub.add_option("--duration", m_durationS, "Stop after S seconds")
        ->check(finiteNumberIn(0.0, std::numeric_limits<double>::max()))
        ->excludes(countOption);
    sub.add_option("--sequence", m_sequence,
                   "Commands to cycle through, comma-separated (default: the window's poll "
                   "sequence)");
}

bool PollCommand::readSequence(std::vector<std::vector<uint8_t>>& sequence) const {
    if (m_sequence.empty()) {
        for (int index : kPollSequence) {
            const Bytes bytes = kCommands[static_cast<size_t>(index)].message;
            sequence.emplace_back(bytes.begin(), bytes.end());
        }
        return true;
    }
    size_t pos = 0;
    while (pos <= m_sequence.size()) {
        const size_t comma = m_sequence.find(',', pos);
        const std::string name =
            m_sequence.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        const Message message = resolveCommand(name);
        if (!message.ok()) {
            printUsageError("--sequence: " + message.error);
            return false;
        }
        sequence.push_back(message.bytes);
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return true;
}

int PollCommand::run(LineSession* line, StopSignals& stop) {
    std::vector<std::vector<uint8_t>> sequence;
    if (!readSequence(sequence)) return kExitUsage;
    const auto periodMs = static_cast<int64_t>(std::llround(m_periodS * 1000.0));
    const auto start = std::chrono::steady_clock::now();
    auto next = start;
    int exit = kExitPassed;
    for (int64_t n = 0; m_count < 0 || n < m_count; ++n) {
        if (m_durationS >= 0 &&
            std::chrono::steady_clock::now() - start >= std::chrono::duration<double>(m_durationS))
            break;
        if (stop.stopRequested()) break;
        const auto& message = sequence[static_cast<size_t>(n) % sequence.size()];
        const Exchange exchange = line->exchange(message, LineSession::kOriginPoll);
        std::cout << dumped(exchangeJson(exchange)) << '\n';
        // A closed pipe (poll | head) or a full disk ends the run.
        if (!stdoutWritten()) return reportStdoutFailure();
        if (exchange.loss.gone) {
            reportLoss(*line, exchange);
            return kExitLineUnusable;
        }
        if (exchangeExit(exchange) != kExitPassed) exit = kExitFailed;
        if (!stop.waitForNextPeriod(next, periodMs)) break;
    }
    return exit;
}

} // namespace

std::unique_ptr<Command> makePollCommand() {
    return std::make_unique<PollCommand>();
}

} // namespace deckhand::cli
