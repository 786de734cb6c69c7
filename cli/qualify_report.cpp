// SPDX-License-Identifier: MIT
// qualify's report: one self-contained HTML page, inline CSS and SVG, no script, nothing fetched.
#include "cli/qualify.h"

#include "app/exchange_record.h"
#include "app/timing_plot.h"
#include "app/xml_text.h"
#include "protocol/format.h"

namespace deckhand::cli {
namespace {

// The verdict's style class ("n/a" is no class name).
const char* verdictClass(Verdict verdict) {
    return verdict == Verdict::NotApplicable ? "na" : verdictName(verdict);
}

std::string fixed(double value, int digits) {
    return format("%.*f", digits, value);
}

// The document's head with its style, and the body's start.
void writeHead(std::string& html, const QualifyResult& result) {
    html += R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Deck qualification: )" +
            xmlEscaped(result.model.empty() ? result.port : result.model) + R"(</title>
<style>
body{font-family:system-ui,-apple-system,"Segoe UI",sans-serif;margin:0 auto;padding:1em;max-width:60em;color:#222;line-height:1.4}
h1{font-size:1.4em;margin:.2em 0}h2{font-size:1.15em;margin-top:1.4em;border-bottom:1px solid #ccc}
.scroll{overflow-x:auto}table{border-collapse:collapse;width:100%;font-size:.92em}
th,td{border:1px solid #ddd;padding:.3em .5em;text-align:left;vertical-align:top}
th{background:#f3f3f3}td.n{text-align:right;font-variant-numeric:tabular-nums}
.verdict{font-weight:bold;text-transform:uppercase;padding:.1em .4em;border-radius:.3em;white-space:nowrap}
.pass{background:#d7f5dd;color:#0a5c1f}.na{background:#eee;color:#444}.warn{background:#fff1c2;color:#6b4e00}.fail{background:#ffd6d6;color:#8a0000}
svg{max-width:100%;height:auto;border:1px solid #eee}
dl{display:grid;grid-template-columns:max-content auto;gap:.2em 1em}dt{font-weight:bold}dd{margin:0}
@media print{body{max-width:none;font-size:10pt}h2{page-break-after:avoid}table,svg{page-break-inside:avoid}}
</style>
</head>
<body>
)";
}

// The overall verdict and what was qualified, how.
void writeSummary(std::string& html, const QualifyResult& result, const QualifyOptions& options) {
    const char* overall = result.failed() ? "fail" : "pass";
    html += "<h1>Deck qualification <span class=\"verdict " + std::string(overall) + "\">" +
            overall + "</span></h1>\n<dl>\n";
    html += "<dt>Port</dt><dd>" + xmlEscaped(result.port) + "</dd>\n";
    html += "<dt>Device</dt><dd>" +
            xmlEscaped(result.model.empty() ? "unknown"
                                            : result.model + " (code " + result.deviceCode + ")") +
            "</dd>\n";
    html += "<dt>Made</dt><dd>" + xmlEscaped(isoTimeText(wallClockMs())) + "</dd>\n";
    html += format("<dt>Tries</dt><dd>%d per sense command</dd>\n", options.tries);
    html += std::string("<dt>Transport</dt><dd>") +
            (options.allowTransport
                 ? format("allowed: stop, play for %.1f s, stop", options.playSeconds)
                 : std::string("not allowed: sense commands only, nothing moved")) +
            "</dd>\n";
    if (result.interrupted)
        html += "<dt>Interrupted</dt><dd>by " + xmlEscaped(result.interruptedBy) +
                (result.putBack.empty() ? std::string() : "; " + xmlEscaped(result.putBack)) +
                "</dd>\n";
    html += "</dl>\n";
}

void writeChecks(std::string& html, const QualifyResult& result) {
    html += "<h2>Checks</h2>\n<div "
            "class=\"scroll\"><table>\n<tr><th>Check</th><th>Verdict</th><th>Why</th></tr>\n";
    for (const auto& c : result.checks)
        html += "<tr><td>" + xmlEscaped(c.name) + "</td><td><span class=\"verdict " +
                verdictClass(c.verdict) + "\">" + verdictName(c.verdict) + "</span></td><td>" +
                xmlEscaped(c.reason) + "</td></tr>\n";
    html += "</table></div>\n";
}

// The plot of every reply, then each command's figures.
void writeReplyTimes(std::string& html, const QualifyResult& result) {
    html += "<h2>Reply times</h2>\n";
    html += timingPlotSvg(result.figures, 720, 440, "Round trips of every reply in this run");
    html += "<div class=\"scroll\"><table>\n<tr><th>Command</th><th>Sent</th><th>Result</th>"
            "<th>Median ms</th><th>95th ms</th><th>Worst ms</th><th>Over 9 ms</th></tr>\n";
    for (const auto& t : result.commands) {
        html += "<tr><td>" + xmlEscaped(t.name) + "</td><td><code>" + xmlEscaped(t.sent) +
                "</code></td><td>" + xmlEscaped(t.result) + "</td>";
        if (t.tripsUs.empty()) {
            html += "<td class=\"n\">-</td><td class=\"n\">-</td><td class=\"n\">-</td><td "
                    "class=\"n\">-</td>";
        } else {
            html += "<td class=\"n\">" + fixed(t.medianMs, 2) + "</td><td class=\"n\">" +
                    fixed(t.p95Ms, 2) + "</td><td class=\"n\">" + fixed(t.worstMs, 2) +
                    "</td><td class=\"n\">" +
                    format("%.0f%% (%d of %zu)", 100.0 * t.overBudgetShare, t.overBudget,
                           t.tripsUs.size()) +
                    "</td>";
        }
        html += "</tr>\n";
    }
    html += "</table></div>\n";
}

// The transitions and the continuity events, when transport was allowed.
void writeTransport(std::string& html, const QualifyResult& result) {
    html += "<h2>Transport</h2>\n<dl>\n";
    html += "<dt>Stop to play</dt><dd>" +
            (result.stopToPlayMs ? fixed(*result.stopToPlayMs, 0) + " ms"
                                 : std::string("not reached")) +
            "</dd>\n";
    html += "<dt>Play to stop</dt><dd>" +
            (result.playToStopMs ? fixed(*result.playToStopMs, 0) + " ms"
                                 : std::string("not reached")) +
            "</dd>\n";
    html +=
        format("<dt>Continuity</dt><dd>%lld reads compared at %s, %lld events</dd>\n",
               static_cast<long long>(result.continuityComparisons),
               xmlEscaped(result.rate).c_str(), static_cast<long long>(result.continuityEvents));
    html += "</dl>\n";
    if (!result.continuityTexts.empty()) {
        html += "<ul>\n";
        for (const auto& text : result.continuityTexts)
            html += "<li>" + xmlEscaped(text) + "</li>\n";
        html += "</ul>\n";
    }
}

} // namespace

std::string qualifyHtml(const QualifyResult& result, const QualifyOptions& options) {
    std::string html;
    writeHead(html, result);
    writeSummary(html, result, options);
    writeChecks(html, result);
    writeReplyTimes(html, result);
    if (options.allowTransport) writeTransport(html, result);
    html += "</body>\n</html>\n";
    return html;
}

} // namespace deckhand::cli
