// SPDX-License-Identifier: MIT
// Acceptance scripts in YAML: loaded into steps, run on a line, reported as JUnit XML.
#pragma once

#include "cli/line_session.h"
#include "cli/lookup.h"

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace deckhand::cli {

// What a script may hold. The file is read only when it is a regular file of
// at most kMaxScriptFileBytes; after aliases are expanded it may name at most
// kMaxScriptSteps steps (each step inside a repeat counted once, not once a
// pass), kMaxScriptItems expectations and list entries, and
// kMaxScriptTextBytes of names and values.
inline constexpr size_t kMaxScriptFileBytes = size_t{1} << 20;
inline constexpr int64_t kMaxScriptSteps = 10'000;
inline constexpr int64_t kMaxScriptItems = 100'000;
inline constexpr int64_t kMaxScriptTextBytes = int64_t{16} << 20;
// Repeats inside repeats, at most: an alias that names itself nests without end.
inline constexpr int kMaxScriptNesting = 32;
// The largest round trip bound, in milliseconds: a day.
inline constexpr double kMaxScriptBoundMs = 86'400'000.0;
// Step results kept for the report; beyond them only the failures (up to as
// many again) are kept, and every step is still counted.
inline constexpr size_t kKeptStepResults = 10'000;

struct Expectation {
    enum class Kind { Outcome, NakBits, ReplyKind, StatusBit, Timecode, RoundTrip, Model };
    Kind kind = Kind::Outcome;
    std::string text; // outcome, reply kind or model
    uint8_t nakBits = 0;
    int byte = 0;
    int bit = 0;
    bool set = true;
    int64_t frames = 0;
    int64_t tolerance = 0;
    double boundMs = 0;
};

struct Step {
    enum class Kind { Send, Wait, Repeat };
    Kind kind = Kind::Send;
    std::string name;
    int line = 0; // in the script, from 1
    std::vector<uint8_t> message;
    std::vector<Expectation> expectations;
    int64_t waitMs = 0;
    int count = 0;
    std::vector<Step> steps;
};

struct Script {
    std::string name;
    int fps = 25;
    std::vector<Step> steps;
};

// Reads `file`. On failure `error` is "FILE:LINE:COLUMN: what was expected"
// (or "FILE: cannot read ...") and the result is nothing.
std::optional<Script> loadScript(const std::string& file, std::string& error);
// The same from text, `file` naming it in errors.
std::optional<Script> parseScript(const std::string& text, const std::string& file,
                                  std::string& error);

struct StepResult {
    std::string name;
    bool passed = true;
    std::string message; // why it failed, or what it saw
    double seconds = 0;
};

struct ScriptOutcome {
    // The first steps' results (see kKeptStepResults); the steps run after
    // them are only counted.
    std::vector<StepResult> results;
    int64_t resultsLeftOut = 0;  // steps run whose result was not kept
    int64_t failuresLeftOut = 0; // of those, the failed ones
    double secondsLeftOut = 0;
    bool lineLost = false;
    bool interrupted = false;
    bool outputFailed = false; // printing a step's line failed; the run stopped there
    int outputError = 0;       // the errno it failed with
    bool passed() const;
    int64_t stepsRun() const;
    int64_t stepsFailed() const;
    double seconds() const;
};

// Runs the steps in order, printing one line per step to `out`.
ScriptOutcome runScript(const Script& script, LineSession& line, StopSignals& stop,
                        std::ostream& out);

// Checks one expectation against an exchange: empty when met, else why not.
std::string checkExpectation(const Expectation& expectation, const Exchange& exchange, int fps);

// The JUnit XML report: one testsuite, one testcase per step run.
std::string junitXml(const Script& script, const ScriptOutcome& outcome);

} // namespace deckhand::cli
