// SPDX-License-Identifier: MIT
// deckhand-cli qualify: its options and checks before the line; the battery is cli/qualify.h.
#include "cli/command_tree.h"
#include "cli/lookup.h"
#include "cli/output.h"
#include "cli/qualify.h"
#include "cli/subcommands.h"

namespace deckhand::cli {
namespace {

class QualifyCommand final : public Command {
public:
    void addOptions(CLI::App& sub) override;
    std::optional<int> prepare(bool emulate) override;
    int run(LineSession* line, StopSignals& stop) override {
        m_options.startedMs = wallClockMs();
        return runQualify(m_options, *line, stop, m_files);
    }

private:
    QualifyOptions m_options;
    QualifyFiles m_files;
    std::string m_rate;
};

void QualifyCommand::addOptions(CLI::App& sub) {
    addPortOption(sub);
    sub.add_option("--report", m_options.report, "Write the HTML report to FILE")->required();
    sub.add_option("--json", m_options.json, "Also write every figure as JSON");
    sub.add_option("--tries", m_options.tries, "Exchanges per sense command")
        ->check(CLI::Range(1, 10000));
    sub.add_option("--play-seconds", m_options.playSeconds,
                   "Seconds of play for the continuity check")
        ->check(finiteNumberIn(0.5, 3600.0));
    sub.add_flag("--allow-transport", m_options.allowTransport,
                 "Send stop and play: transition times and time code continuity");
    sub.add_option("--rate", m_rate, "Frame rate for the continuity check (default: from the deck)")
        ->check(CLI::IsMember({"24", "25", "29.97df", "30"}));
    sub.footer("Exit code: 0 no check failed, 1 a check failed or a stop signal ended the "
               "run, 2 the line could not be used or was lost, 64 a usage error or a "
               "report path that names no place for a file, 74 a report that could not be "
               "written.\n");
}

std::optional<int> QualifyCommand::prepare(bool /*emulate*/) {
    m_options.rate = parseFrameRate(m_rate);
    m_options.version = programVersion();
    m_options.commandLine = keptCommandLine();
    // The files are opened before the line is touched; nothing is left at
    // their paths unless a whole report is written.
    return m_files.open(m_options);
}

} // namespace

std::unique_ptr<Command> makeQualifyCommand() {
    return std::make_unique<QualifyCommand>();
}

} // namespace deckhand::cli
