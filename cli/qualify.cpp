// SPDX-License-Identifier: MIT
// deckhand-cli qualify: the battery run, its files written, a line per check.
#include "cli/qualify.h"

#include "cli/lookup.h"
#include "cli/output.h"
#include "protocol/format.h"

#include <cerrno>
#include <iostream>

namespace deckhand::cli {

namespace {

// A path that names no place where a file could be made is what was typed
// wrong; anything else is the output refusing the report.
int openFailureExit(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case EISDIR:
    case ENAMETOOLONG: return kExitUsage;
    default: return kExitOutput;
    }
}

} // namespace

std::optional<int> QualifyFiles::open(const QualifyOptions& options) {
    if (!options.json.empty() && sameOutputPath(options.report, options.json)) {
        printUsageError("--report and --json name the same file: " + options.json);
        return kExitUsage;
    }
    if (!m_report.open(options.report)) {
        printUsageError(m_report.error());
        return openFailureExit(m_report.errorNumber());
    }
    if (!options.json.empty() && !m_json.open(options.json)) {
        m_report.abandon();
        printUsageError(m_json.error());
        return openFailureExit(m_json.errorNumber());
    }
    return std::nullopt;
}

bool QualifyFiles::write(const QualifyResult& result, const QualifyOptions& options) {
    // Both are written out before either is put in place, so that a failure
    // leaves the old files as they were rather than one new and one old.
    const bool json = !options.json.empty();
    const auto failed = [this](OutputFile& file) {
        printUsageError(file.error());
        m_report.abandon();
        m_json.abandon();
        return false;
    };
    if (!m_report.write(qualifyHtml(result, options))) return failed(m_report);
    if (json && !m_json.write(qualifyJson(result, options).dump(2) + "\n")) return failed(m_json);
    if (!m_report.commit()) return failed(m_report);
    if (json && !m_json.commit()) return failed(m_json);
    return true;
}

int runQualify(const QualifyOptions& options, LineSession& line, StopSignals& stop,
               QualifyFiles& files) {
    const QualifyResult result = qualify(options, line, stop);
    const bool written = files.write(result, options);
    for (const auto& c : result.checks)
        std::cout << format("%-22s %-4s  %s\n", c.name.c_str(), verdictName(c.verdict),
                            c.reason.c_str());
    if (!result.putBack.empty()) std::cout << "put back: " << result.putBack << '\n';
    if (written) std::cout << "report: " << options.report << '\n';
    if (result.lineLost) return kExitLineUnusable;
    if (!written) return kExitOutput;
    return result.failed() ? kExitFailed : kExitPassed;
}

} // namespace deckhand::cli
