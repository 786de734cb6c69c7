// SPDX-License-Identifier: MIT
// deckhand-cli qualify: a battery of checks on a deck with a verdict each,
// written as one self-contained HTML page and, on request, JSON.
#pragma once

#include "app/timing_plot.h"
#include "cli/line_session.h"
#include "protocol/timecode.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace deckhand::cli {

struct QualifyOptions {
    std::string report;            // the HTML file
    std::string json;              // the JSON file, or empty
    int tries = 10;                // exchanges per sense command
    double playSeconds = 5.0;      // play time for the continuity check
    bool allowTransport = false;   // stop and play may be sent
    std::optional<FrameRate> rate; // continuity counting; nothing: from the deck
    // How the run was made, for the report and the JSON: when it started
    // (the report's time of writing ends it), the program's version and its
    // arguments.
    int64_t startedMs = 0;
    std::string version;
    std::vector<std::string> commandLine;
};

enum class Verdict { Pass, Warn, Fail };
const char* verdictName(Verdict verdict); // "pass", "warn", "fail"

struct Check {
    std::string name;
    Verdict verdict = Verdict::Pass;
    std::string reason;
};

// Reply times of one command over its tries.
struct CommandTiming {
    std::string name;
    std::string sent;   // hex
    std::string result; // "answered", "undefined (NAK)", "NAK ...", "silent", "short reply"
    int tries = 0;
    int answered = 0;
    int naks = 0;
    int silent = 0;
    int shortReplies = 0;
    std::vector<uint64_t> tripsUs; // of the replies that came whole
    double medianMs = 0, p95Ms = 0, worstMs = 0;
    double overBudgetShare = 0; // of the whole replies
    int overBudget = 0;
};

struct QualifyResult {
    std::string port;
    std::string model;
    std::string deviceCode;
    std::vector<CommandTiming> commands;
    std::vector<Check> checks;
    std::vector<std::string> undefinedCommands; // NAKed as undefined
    std::optional<double> stopToPlayMs;
    std::optional<double> playToStopMs;
    int64_t continuityComparisons = 0;
    int64_t continuityEvents = 0;
    std::vector<std::string> continuityTexts;
    std::string rate;
    bool lineLost = false;
    TimingFigures figures; // every whole reply of the run

    bool failed() const;
};

// Runs the battery on an open line. Read-only unless transport is allowed.
QualifyResult qualify(const QualifyOptions& options, LineSession& line, StopSignals& stop);

// The report as one HTML page: inline CSS and SVG, no script, nothing fetched.
std::string qualifyHtml(const QualifyResult& result, const QualifyOptions& options);
nlohmann::json qualifyJson(const QualifyResult& result, const QualifyOptions& options);

// Why the report or JSON file cannot be written, or empty; checked before
// the line is touched.
std::string qualifyFilesProblem(const QualifyOptions& options);

// The whole subcommand: the battery, the files, a line per check on stdout;
// the exit code (0 nothing failed, 1 a check failed, 2 the line was lost,
// 64 a file could not be written).
int runQualify(const QualifyOptions& options, LineSession& line, StopSignals& stop);

// When the run began: options.startedMs, or for a battery run without it
// (a program of its own calling qualify()) its first reply, else `nowMs`.
int64_t runStartMs(const QualifyResult& result, const QualifyOptions& options, int64_t nowMs);

// The nearest-rank percentile of `values` (0 < p <= 100); 0 when empty.
double percentile(std::vector<uint64_t> values, double p);

} // namespace deckhand::cli
