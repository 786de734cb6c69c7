// SPDX-License-Identifier: MIT
// deckhand-cli qualify: the battery run, its files written, a line per check.
#include "cli/qualify.h"

#include "cli/lookup.h"
#include "protocol/format.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>

namespace deckhand::cli {

std::string qualifyFilesProblem(const QualifyOptions& options) {
    for (const std::string* path : {&options.report, &options.json}) {
        if (path->empty()) continue;
        std::ofstream file(*path, std::ios::out | std::ios::app);
        if (!file) return "cannot write " + *path + ": " + std::strerror(errno);
    }
    return {};
}

int runQualify(const QualifyOptions& options, LineSession& line, StopSignals& stop) {
    const QualifyResult result = qualify(options, line, stop);
    const auto write = [](const std::string& path, const std::string& text) {
        std::ofstream file(path, std::ios::out | std::ios::trunc);
        file << text;
        file.flush();
        if (!file) {
            std::cerr << "deckhand-cli: cannot write " << path << ": " << std::strerror(errno)
                      << '\n';
            return false;
        }
        return true;
    };
    bool written = write(options.report, qualifyHtml(result, options));
    if (!options.json.empty())
        written = write(options.json, qualifyJson(result, options).dump(2) + "\n") && written;
    for (const auto& c : result.checks)
        std::cout << format("%-22s %-4s  %s\n", c.name.c_str(), verdictName(c.verdict),
                            c.reason.c_str());
    std::cout << "report: " << options.report << '\n';
    if (result.lineLost) return kExitLineUnusable;
    if (!written) return kExitUsage;
    return result.failed() ? kExitFailed : kExitPassed;
}

} // namespace deckhand::cli
