// SPDX-License-Identifier: MIT
// A script run as a JUnit XML report: one testsuite, one testcase per step.
#include "app/xml_text.h"
#include "cli/script.h"

#include "protocol/format.h"

#include <sstream>

namespace deckhand::cli {

std::string junitXml(const Script& script, const ScriptOutcome& outcome) {
    const bool halted = outcome.lineLost || outcome.interrupted || outcome.outputFailed;
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml << format("<testsuites tests=\"%lld\" failures=\"%lld\" time=\"%.3f\">\n",
                  static_cast<long long>(outcome.stepsRun()),
                  static_cast<long long>(outcome.stepsFailed()), outcome.seconds());
    xml << format("  <testsuite name=\"%s\" tests=\"%lld\" failures=\"%lld\" errors=\"%d\" "
                  "time=\"%.3f\">\n",
                  xmlEscaped(script.name).c_str(), static_cast<long long>(outcome.stepsRun()),
                  static_cast<long long>(outcome.stepsFailed()), halted ? 1 : 0, outcome.seconds());
    if (outcome.resultsLeftOut > 0)
        xml << format("    <properties>\n      <property name=\"steps_not_listed\" "
                      "value=\"%lld\"/>\n    </properties>\n",
                      static_cast<long long>(outcome.resultsLeftOut));
    for (const auto& result : outcome.results) {
        xml << format("    <testcase classname=\"%s\" name=\"%s\" time=\"%.3f\"",
                      xmlEscaped(script.name).c_str(), xmlEscaped(result.name).c_str(),
                      result.seconds);
        if (result.passed) {
            xml << "/>\n";
        } else {
            xml << format(">\n      <failure message=\"%s\">%s</failure>\n    </testcase>\n",
                          xmlEscaped(result.message).c_str(), xmlEscaped(result.message).c_str());
        }
    }
    if (halted) {
        xml << format("    <testcase classname=\"%s\" name=\"the run\" time=\"0\">\n"
                      "      <error message=\"%s\"/>\n    </testcase>\n",
                      xmlEscaped(script.name).c_str(),
                      outcome.lineLost      ? "the line was lost"
                      : outcome.interrupted ? "interrupted by a signal"
                                            : "the output could not be written");
    }
    xml << "  </testsuite>\n</testsuites>\n";
    return xml.str();
}

} // namespace deckhand::cli
