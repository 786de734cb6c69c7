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

// The arguments as they would be typed again in a shell: a word with
// anything but plain characters in single quotes.
std::string shellWords(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& word : words) {
        if (!line.empty()) line += ' ';
        const bool plain =
            !word.empty() &&
            word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                   "0123456789-_./:=,+@%") == std::string::npos;
        if (plain) {
            line += word;
            continue;
        }
        line += '\'';
        for (const char c : word)
            line += c == '\'' ? std::string("'\\''") : std::string(1, c);
        line += '\'';
    }
    return line;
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
th{background:#f3f3f3}td.n{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}
td,dd{overflow-wrap:anywhere}
.verdict{font-weight:bold;text-transform:uppercase;padding:.1em .4em;border-radius:.3em;white-space:nowrap}
.pass{background:#d7f5dd;color:#0a5c1f}.na{background:#eee;color:#444}.warn{background:#fff1c2;color:#6b4e00}.fail{background:#ffd6d6;color:#8a0000}
figure{margin:1em 0;display:grid;grid-template-columns:minmax(0,34em) minmax(12em,1fr);gap:1em;align-items:start}
figcaption{font-size:.92em}
svg{width:100%;height:auto;border:1px solid #eee}
dl{display:grid;grid-template-columns:max-content minmax(0,1fr);gap:.2em 1em}dt{font-weight:bold}dd{margin:0}
@media screen and (max-width:40em){
figure{display:block}
table.stack thead{position:absolute;width:1px;height:1px;overflow:hidden;clip-path:inset(50%)}
table.stack,table.stack tbody,table.stack tr,table.stack td{display:block;width:auto}
table.stack tr{border:1px solid #ddd;margin:0 0 .6em;padding:.2em 0}
table.stack td{border:none;padding:.1em .5em}td.n{text-align:left}
table.stack td::before{content:attr(data-label) ": ";font-weight:bold}
}
@media print{body{max-width:none;font-size:10pt;padding:0;display:flex;flex-direction:column}
.summary{order:0}.picture{order:1}.checks{order:2}.commands{order:3}.transport{order:4}
h2{break-after:avoid}
figure{break-inside:avoid;grid-template-columns:9cm 1fr}thead{display:table-header-group}tr{break-inside:avoid}}
</style>
</head>
<body>
)";
}

// The overall verdict and what was qualified, how.
void writeSummary(std::string& html, const QualifyResult& result, const QualifyOptions& options,
                  int64_t startedMs, int64_t madeMs) {
    const char* overall = result.failed() ? "fail" : "pass";
    html += "<h1>Deck qualification <span class=\"verdict " + std::string(overall) + "\">" +
            overall + "</span></h1>\n<dl>\n";
    html += "<dt>Port</dt><dd>" + xmlEscaped(result.port) + "</dd>\n";
    html += "<dt>Device</dt><dd>" +
            xmlEscaped(result.model.empty() ? "unknown"
                                            : result.model + " (code " + result.deviceCode + ")") +
            "</dd>\n";
    html += "<dt>Started</dt><dd>" + xmlEscaped(isoTimeText(startedMs)) + "</dd>\n";
    html += "<dt>Duration</dt><dd>" + fixed(static_cast<double>(madeMs - startedMs) / 1000.0, 1) +
            " s</dd>\n";
    html += "<dt>Made</dt><dd>" + xmlEscaped(isoTimeText(madeMs)) + "</dd>\n";
    html += "<dt>Program</dt><dd>deckhand-cli " + xmlEscaped(options.version) + "</dd>\n";
    html += "<dt>Command line</dt><dd><code>" + xmlEscaped(shellWords(options.commandLine)) +
            "</code></dd>\n";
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
    html += "<h2>Checks</h2>\n<div class=\"scroll\"><table class=\"stack\">\n<thead><tr><th "
            "scope=\"col\">Check</th><th scope=\"col\">Verdict</th><th "
            "scope=\"col\">Why</th></tr></thead>\n<tbody>\n";
    for (const auto& c : result.checks)
        html += "<tr><td data-label=\"Check\">" + xmlEscaped(c.name) +
                "</td><td data-label=\"Verdict\"><span class=\"verdict " + verdictClass(c.verdict) +
                "\">" + verdictName(c.verdict) + "</span></td><td data-label=\"Why\">" +
                xmlEscaped(c.reason) + "</td></tr>\n";
    html += "</tbody>\n</table></div>\n";
}

// The picture of every reply with what it counts, then each command's figures.
void writeReplyTimes(std::string& html, const QualifyResult& result, const QualifyOptions& options,
                     int64_t startedMs, int64_t madeMs) {
    const TimingFigures& f = result.figures;
    size_t senseReplies = 0;
    size_t senseOver = 0;
    for (const auto& t : result.commands) {
        senseReplies += t.tripsUs.size();
        senseOver += static_cast<size_t>(t.overBudget);
    }
    const auto share = [](uint64_t part, uint64_t whole) {
        return whole == 0 ? std::string("0%")
                          : format("%.1f%%",
                                   100.0 * static_cast<double>(part) / static_cast<double>(whole));
    };
    html += "<h2>Reply times</h2>\n<figure>\n";
    html += runPlotSvg(f, startedMs, madeMs,
                       "Round trips of every whole reply in this run, by reply time and over "
                       "the run");
    html += "<figcaption><p><strong>Every whole reply of this run</strong>: " +
            std::to_string(f.trips) +
            " replies to every command qualify sent (the sense commands' tries, the status "
            "length, checksum and undefined command probes" +
            std::string(options.allowTransport ? ", transport and the continuity reads" : "") +
            "), by reply time above and over the run's " +
            fixed(static_cast<double>(madeMs - startedMs) / 1000.0, 1) + " s below; " +
            std::to_string(f.overBudget) + " (" + share(f.overBudget, f.trips) +
            ") came after the " + fixed(static_cast<double>(f.budgetUs) / 1000.0, 0) +
            " ms budget.</p>\n<p><strong>The budget check</strong> counts only the sense "
            "commands' tries, the table below: " +
            std::to_string(senseOver) + " of " + std::to_string(senseReplies) + " replies (" +
            share(senseOver, senseReplies) + ") over.</p></figcaption>\n</figure>\n";
    html += "</section>\n<section class=\"commands\">\n<h2>Reply times by command</h2>\n";
    html += "<div class=\"scroll\"><table class=\"stack\">\n<thead><tr><th "
            "scope=\"col\">Command</th><th scope=\"col\">Sent</th><th "
            "scope=\"col\">Result</th><th scope=\"col\">Median ms</th><th scope=\"col\">95th "
            "ms</th><th scope=\"col\">Worst ms</th><th scope=\"col\">Over 9 "
            "ms</th></tr></thead>\n<tbody>\n";
    for (const auto& t : result.commands) {
        html += "<tr><td data-label=\"Command\">" + xmlEscaped(t.name) +
                "</td><td data-label=\"Sent\"><code>" + xmlEscaped(t.sent) +
                "</code></td><td data-label=\"Result\">" + xmlEscaped(t.result) + "</td>";
        const auto cell = [](const char* label, const std::string& text) {
            return std::string("<td class=\"n\" data-label=\"") + label + "\">" + text + "</td>";
        };
        if (t.tripsUs.empty()) {
            html += cell("Median ms", "-") + cell("95th ms", "-") + cell("Worst ms", "-") +
                    cell("Over 9 ms", "-");
        } else {
            html += cell("Median ms", fixed(t.medianMs, 2)) + cell("95th ms", fixed(t.p95Ms, 2)) +
                    cell("Worst ms", fixed(t.worstMs, 2)) +
                    cell("Over 9 ms", format("%.0f%% (%d of %zu)", 100.0 * t.overBudgetShare,
                                             t.overBudget, t.tripsUs.size()));
        }
        html += "</tr>\n";
    }
    html += "</tbody>\n</table></div>\n";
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
    const int64_t madeMs = wallClockMs();
    const int64_t startedMs = runStartMs(result, options, madeMs);
    writeHead(html, result);
    // Sections, so that print can put the picture on the first page and let
    // the tables run on over the pages after it.
    html += "<section class=\"summary\">\n";
    writeSummary(html, result, options, startedMs, madeMs);
    html += "</section>\n<section class=\"checks\">\n";
    writeChecks(html, result);
    html += "</section>\n<section class=\"picture\">\n";
    writeReplyTimes(html, result, options, startedMs, madeMs);
    html += "</section>\n";
    if (options.allowTransport) {
        html += "<section class=\"transport\">\n";
        writeTransport(html, result);
        html += "</section>\n";
    }
    html += "</body>\n</html>\n";
    return html;
}

} // namespace deckhand::cli
