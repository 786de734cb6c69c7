// SPDX-License-Identifier: MIT
// qualify's result as JSON, for a program to read.
#include "cli/qualify.h"

#include "app/exchange_record.h"
#include "app/timing_plot.h"

#include <algorithm>

namespace deckhand::cli {

int64_t runStartMs(const QualifyResult& result, const QualifyOptions& options, int64_t nowMs) {
    if (options.startedMs != 0) return options.startedMs;
    return result.figures.timeline.empty() ? nowMs : result.figures.timeline.front().atMs;
}

nlohmann::json qualifyJson(const QualifyResult& result, const QualifyOptions& options) {
    nlohmann::json commands = nlohmann::json::array();
    for (const auto& t : result.commands)
        commands.push_back({{"name", t.name},
                            {"sent", t.sent},
                            {"result", t.result},
                            {"tries", t.tries},
                            {"answered", t.answered},
                            {"naks", t.naks},
                            {"silent", t.silent},
                            {"short_replies", t.shortReplies},
                            {"bad_replies", t.badReplies},
                            {"round_trips_us", t.tripsUs},
                            {"median_ms", t.medianMs},
                            {"p95_ms", t.p95Ms},
                            {"worst_ms", t.worstMs},
                            {"over_budget", t.overBudget},
                            {"over_budget_share", t.overBudgetShare}});
    nlohmann::json checks = nlohmann::json::array();
    for (const auto& c : result.checks)
        checks.push_back(
            {{"name", c.name}, {"verdict", verdictName(c.verdict)}, {"reason", c.reason}});
    nlohmann::json histogram = nlohmann::json::object();
    for (int k = 0; k < kCommandKinds; ++k) {
        const auto& bins = result.figures.histogram[static_cast<size_t>(k)];
        if (std::all_of(bins.begin(), bins.end(), [](uint32_t n) { return n == 0; })) continue;
        histogram[commandKindKey(static_cast<CommandKind>(k))] = bins;
    }
    nlohmann::json edges = nlohmann::json::array();
    for (int b = 0; b <= kHistogramBins; ++b)
        edges.push_back(binLowUs(b));
    const int64_t finishedMs = wallClockMs();
    const int64_t startedMs = runStartMs(result, options, finishedMs);
    nlohmann::json object = {{"schema", kQualifyReportSchema},
                             {"version", options.version},
                             {"command_line", options.commandLine},
                             {"started_ms", startedMs},
                             {"started", isoTimeText(startedMs)},
                             {"finished_ms", finishedMs},
                             {"finished", isoTimeText(finishedMs)},
                             {"duration_ms", finishedMs - startedMs},
                             {"port", result.port},
                             {"model", result.model},
                             {"device_code", result.deviceCode},
                             {"verdict", result.failed() ? "fail" : "pass"},
                             {"tries", options.tries},
                             {"transport_allowed", options.allowTransport},
                             {"checks", checks},
                             {"commands", commands},
                             {"undefined_commands", result.undefinedCommands},
                             {"histogram_bin_edges_us", edges},
                             {"histogram", histogram},
                             {"replies", result.figures.trips},
                             {"replies_over_budget", result.figures.overBudget},
                             {"line_lost", result.lineLost},
                             {"no_deck", result.noDeck},
                             {"interrupted", result.interrupted},
                             {"interrupted_by", result.interruptedBy},
                             {"not_run", result.notRun},
                             {"put_back", result.putBack},
                             {"trailing_bytes", result.trailingBytes},
                             {"replies_with_trailing_bytes", result.repliesWithTrailing}};
    if (options.allowTransport) {
        object["play_seconds"] = options.playSeconds;
        object["stop_to_play_ms"] =
            result.stopToPlayMs ? nlohmann::json(*result.stopToPlayMs) : nlohmann::json();
        object["play_to_stop_ms"] =
            result.playToStopMs ? nlohmann::json(*result.playToStopMs) : nlohmann::json();
        object["continuity"] = {{"rate", result.rate},
                                {"comparisons", result.continuityComparisons},
                                {"events", result.continuityEvents},
                                {"event_texts", result.continuityTexts}};
    }
    return object;
}

} // namespace deckhand::cli
