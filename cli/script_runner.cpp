// SPDX-License-Identifier: MIT
// Running an acceptance script on a line: one printed line and one result per step.
#include "app/exchange_record.h"
#include "cli/script.h"

#include "protocol/format.h"

#include <cerrno>
#include <chrono>
#include <ostream>

namespace deckhand::cli {

namespace {

class Runner {
public:
    Runner(const Script& script, LineSession& line, StopSignals& stop, std::ostream& out)
        : m_script(script), m_line(line), m_stop(stop), m_out(out) {}

    ScriptOutcome run() {
        runSteps(m_script.steps, "");
        return m_outcome;
    }

private:
    bool halted() const {
        return m_outcome.lineLost || m_outcome.interrupted || m_outcome.outputFailed;
    }

    void runSteps(const std::vector<Step>& steps, const std::string& prefix) {
        int number = 0;
        for (const Step& step : steps) {
            ++number;
            if (halted()) return;
            if (m_stop.stopRequested()) {
                m_outcome.interrupted = true;
                return;
            }
            const std::string label =
                format("%sstep %d: %s", prefix.c_str(), number, step.name.c_str());
            switch (step.kind) {
            case Step::Kind::Send: runSend(step, label); break;
            case Step::Kind::Wait: runWait(step, label); break;
            case Step::Kind::Repeat:
                for (int i = 1; i <= step.count && !halted(); ++i)
                    runSteps(step.steps, format("%s #%d > ", label.c_str(), i));
                break;
            }
        }
    }

    void record(StepResult result) {
        m_out << (result.passed ? "PASS " : "FAIL ") << result.name;
        if (!result.message.empty()) m_out << " - " << result.message;
        m_out << '\n' << std::flush;
        if (!m_out && !m_outcome.outputFailed) {
            m_outcome.outputFailed = true;
            m_outcome.outputError = errno;
        }
        // Memory stays flat however long a repeat runs: past the first
        // results only failures are kept, and past twice that none.
        const size_t kept = m_outcome.results.size();
        if (kept < kKeptStepResults || (!result.passed && kept < 2 * kKeptStepResults))
            m_outcome.results.push_back(std::move(result));
        else {
            ++m_outcome.resultsLeftOut;
            m_outcome.failuresLeftOut += result.passed ? 0 : 1;
            m_outcome.secondsLeftOut += result.seconds;
        }
    }

    void runWait(const Step& step, const std::string& label) {
        const auto start = std::chrono::steady_clock::now();
        const bool whole = m_stop.wait(step.waitMs);
        StepResult result{label, whole, whole ? "" : "interrupted", seconds(start)};
        if (!whole) m_outcome.interrupted = true;
        record(std::move(result));
    }

    void runSend(const Step& step, const std::string& label) {
        const auto start = std::chrono::steady_clock::now();
        const Exchange exchange = m_line.exchange(step.message, LineSession::kOriginScript);
        StepResult result{label, true, "", seconds(start)};
        std::string failures;
        if (exchange.loss.gone) {
            m_outcome.lineLost = true;
            failures = outcomeWord(Outcome::LineLost);
        } else if (exchange.writeFailed) {
            failures = outcomeWord(Outcome::WriteFailed);
        }
        for (const Expectation& e : step.expectations) {
            const std::string why = checkExpectation(e, exchange, m_script.fps);
            if (why.empty()) continue;
            if (!failures.empty()) failures += "; ";
            failures += why;
        }
        result.passed = failures.empty();
        result.message =
            result.passed
                ? format("%s %s%s%s", exchange.record.outcome.word(),
                         exchange.record.decoded.empty() ? "" : "(",
                         exchange.record.decoded.c_str(),
                         exchange.record.decoded.empty() ? "" : ")")
                : failures + format(" [sent %s, reply %s]", spacedHex(exchange.record.sent).c_str(),
                                    exchange.record.reply.empty()
                                        ? "none"
                                        : spacedHex(exchange.record.reply).c_str());
        record(std::move(result));
    }

    static double seconds(std::chrono::steady_clock::time_point start) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    const Script& m_script;
    LineSession& m_line;
    StopSignals& m_stop;
    std::ostream& m_out;
    ScriptOutcome m_outcome;
};

} // namespace

bool ScriptOutcome::passed() const {
    return !lineLost && !interrupted && !outputFailed && stepsFailed() == 0;
}

int64_t ScriptOutcome::stepsRun() const {
    return static_cast<int64_t>(results.size()) + resultsLeftOut;
}

int64_t ScriptOutcome::stepsFailed() const {
    int64_t failed = failuresLeftOut;
    for (const auto& result : results)
        failed += result.passed ? 0 : 1;
    return failed;
}

double ScriptOutcome::seconds() const {
    double total = secondsLeftOut;
    for (const auto& result : results)
        total += result.seconds;
    return total;
}

ScriptOutcome runScript(const Script& script, LineSession& line, StopSignals& stop,
                        std::ostream& out) {
    return Runner(script, line, stop, out).run();
}

} // namespace deckhand::cli
