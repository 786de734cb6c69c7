// SPDX-License-Identifier: MIT
// deckhand-cli qualify: a battery of checks on a deck with a verdict each,
// written as one self-contained HTML page and, on request, JSON.
#pragma once

#include "app/output_file.h"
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

// NotApplicable: the check had nothing to judge (a deck that never played
// has no play to stop); its reason says why.
enum class Verdict { Pass, Warn, Fail, NotApplicable };
const char* verdictName(Verdict verdict); // "pass", "warn", "fail", "n/a"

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
    int badReplies = 0;            // whole, but a bad checksum or the wrong kind
    std::vector<uint64_t> tripsUs; // of the whole replies that passed their checks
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
    // None of the first kNoDeckTries exchanges brought a reply that passed
    // its checks: the run stopped there.
    bool noDeck = false;
    // A stop signal ended the run: which one, and the checks never reached.
    bool interrupted = false;
    std::string interruptedBy; // "SIGINT"
    std::vector<std::string> notRun;
    // What was sent after the signal to leave the deck as it was, or empty.
    std::string putBack;
    // Bytes that came after whole replies, and how many replies had them.
    int64_t trailingBytes = 0;
    int repliesWithTrailing = 0;
    int goodReplies = 0;   // whole replies that passed their checks
    TimingFigures figures; // every whole reply of the run that passed its checks

    bool failed() const;
};

// Exchanges without one good reply after which no deck is taken to answer.
inline constexpr int kNoDeckTries = 3;
// How long the line must stay quiet after a reply before the next command.
inline constexpr int kTrailingQuietMs = 2;

// Runs the battery on an open line. Read-only unless transport is allowed.
QualifyResult qualify(const QualifyOptions& options, LineSession& line, StopSignals& stop);

// The report as one HTML page: inline CSS and SVG, no script, nothing fetched.
std::string qualifyHtml(const QualifyResult& result, const QualifyOptions& options);
nlohmann::json qualifyJson(const QualifyResult& result, const QualifyOptions& options);

// The report and the JSON file, opened before the line is touched (through
// temporaries beside them, so nothing appears unless a whole report is
// written) and written whole once the battery has run.
class QualifyFiles {
public:
    // An exit code with its reason printed, or nothing: 64 for a path that
    // names no place for a file, or both files at one path; 74 for an output
    // that cannot take the report (a FIFO with no reader, no permission).
    std::optional<int> open(const QualifyOptions& options);
    // Writes both; false with the reason printed.
    bool write(const QualifyResult& result, const QualifyOptions& options);

private:
    OutputFile m_report;
    OutputFile m_json;
};

// The whole subcommand: the battery, the files, a line per check on stdout;
// the exit code (0 nothing failed, 1 a check failed or a stop signal ended
// the run, 2 the line was lost, 74 a file could not be written).
int runQualify(const QualifyOptions& options, LineSession& line, StopSignals& stop,
               QualifyFiles& files);

// When the run began: options.startedMs, or for a battery run without it
// (a program of its own calling qualify()) its first reply, else `nowMs`.
int64_t runStartMs(const QualifyResult& result, const QualifyOptions& options, int64_t nowMs);

// The nearest-rank percentile of `values` (0 < p <= 100); 0 when empty.
double percentile(std::vector<uint64_t> values, double p);

} // namespace deckhand::cli
