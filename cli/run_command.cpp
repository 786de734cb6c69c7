// SPDX-License-Identifier: MIT
// deckhand-cli run: an acceptance script (YAML) run step by step, with an optional JUnit report.
#include "app/output_file.h"
#include "cli/lookup.h"
#include "cli/output.h"
#include "cli/script.h"
#include "cli/subcommands.h"
#include "protocol/format.h"

#include <iostream>
#include <utility>

namespace deckhand::cli {
namespace {

class RunCommand final : public Command {
public:
    void addOptions(CLI::App& sub) override {
        addPortOption(sub);
        sub.add_option("SCRIPT", m_scriptPath, "The YAML script");
        sub.add_option("--junit", m_junit, "Write a JUnit XML report to FILE");
    }
    std::optional<int> prepare(bool emulate) override;
    int run(LineSession* line, StopSignals& stop) override;

private:
    std::string m_scriptPath;
    std::string m_junit;
    std::optional<Script> m_script;
};

std::optional<int> RunCommand::prepare(bool /*emulate*/) {
    // With PORT left out the one positional is the script.
    if (m_scriptPath.empty()) std::swap(m_scriptPath, port());
    if (m_scriptPath.empty()) {
        printUsageError("SCRIPT is required\nRun with --help for more information.");
        return kExitUsage;
    }
    // The script is read before the line is touched.
    std::string error;
    m_script = loadScript(m_scriptPath, error);
    if (!m_script) {
        printUsageError(error);
        return kExitUsage;
    }
    return std::nullopt;
}

int RunCommand::run(LineSession* line, StopSignals& stop) {
    const ScriptOutcome outcome = runScript(*m_script, *line, stop, std::cout);
    std::cout << format("%lld of %lld steps passed",
                        static_cast<long long>(outcome.stepsRun() - outcome.stepsFailed()),
                        static_cast<long long>(outcome.stepsRun()));
    if (outcome.interrupted) std::cout << " (interrupted)";
    std::cout << '\n';
    if (!m_junit.empty()) {
        std::string error;
        if (!writeWholeFile(m_junit, junitXml(*m_script, outcome), error)) {
            printUsageError(error);
            return kExitOutput;
        }
    }
    if (outcome.outputFailed) return reportStdoutFailure(outcome.outputError);
    if (!stdoutWritten()) return reportStdoutFailure();
    if (outcome.lineLost) {
        std::cerr << "deckhand-cli: line lost: " << line->path() << '\n';
        return kExitLineUnusable;
    }
    return outcome.passed() ? kExitPassed : kExitFailed;
}

} // namespace

std::unique_ptr<Command> makeRunCommand() {
    return std::make_unique<RunCommand>();
}

} // namespace deckhand::cli
