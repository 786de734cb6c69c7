// SPDX-License-Identifier: MIT
// deckhand-cli qualify: the battery, its verdicts and its report.
#include "cli/qualify.h"

#include "app/exchange_record.h"
#include "app/timing_plot.h"
#include "app/xml_text.h"
#include "cli/lookup.h"
#include "cli/watch_timeline.h"
#include "protocol/command_set.h"
#include "protocol/format.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

namespace deckhand::cli {
namespace {

constexpr uint8_t kNakUndefined = 0x01;
constexpr uint8_t kNakChecksum = 0x04;
// Above this share of replies over the budget (the 95th percentile late) the
// deck fails; any at all warns, as a busy host may delay a reply now and then.
constexpr double kFailOverBudgetShare = 0.05;
// How long a transport change may take before it counts as never made.
constexpr auto kTransitionBound = std::chrono::seconds(10);
// A transport change slower than this is worth a warning.
constexpr double kSlowTransitionMs = 1000.0;

using Clock = std::chrono::steady_clock;

uint64_t steadyUs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
            .count());
}

double ms(uint64_t us) {
    return static_cast<double>(us) / 1000.0;
}

std::string fixed(double value, int digits) {
    return format("%.*f", digits, value);
}

// A sense row's message with plain data: status bytes 0-9, zeros elsewhere.
std::vector<uint8_t> senseMessage(const CommandRow& row) {
    std::vector<uint8_t> data;
    switch (row.data) {
    case CommandData::None: break;
    case CommandData::Fixed: data.push_back(row.fixed); break;
    case CommandData::Count: data.push_back(0x0A); break;
    default: data.assign(static_cast<size_t>(row.dataCount()), 0); break;
    }
    return buildMessage(row.cmd1, row.cmd2, data);
}

bool isSense(const CommandRow& row) {
    return (row.cmd1 >> 4) == 0x6 || (row.cmd1 == 0x00 && row.cmd2 == 0x11);
}

// The commands a deck must answer for a controller to work at all.
bool isCore(const std::vector<uint8_t>& message) {
    return (message[0] == 0x00 && message[1] == 0x11) ||
           (message[0] == 0x61 && message[1] == 0x20) ||
           (message[0] == 0x61 && message[1] == 0x0C && message.size() > 2 && message[2] == 0x01);
}

std::string commandResult(const CommandTiming& t, int undefinedNaks) {
    if (t.answered == t.tries) return "answered";
    if (undefinedNaks == t.tries) return "undefined (NAK)";
    if (t.naks == t.tries) return "NAK";
    if (t.silent == t.tries) return "silent";
    if (t.shortReplies == t.tries) return outcomeWord(Outcome::ShortReply);
    return format("mixed: %d answered, %d NAK, %d silent, %d short", t.answered, t.naks, t.silent,
                  t.shortReplies);
}

void summarise(CommandTiming& t) {
    if (t.tripsUs.empty()) return;
    t.medianMs = ms(static_cast<uint64_t>(percentile(t.tripsUs, 50)));
    t.p95Ms = ms(static_cast<uint64_t>(percentile(t.tripsUs, 95)));
    t.worstMs = ms(*std::max_element(t.tripsUs.begin(), t.tripsUs.end()));
    t.overBudget = static_cast<int>(std::count_if(t.tripsUs.begin(), t.tripsUs.end(),
                                                  [](uint64_t us) { return us > kReplyBudgetUs; }));
    t.overBudgetShare = static_cast<double>(t.overBudget) / static_cast<double>(t.tripsUs.size());
}

class Battery {
public:
    Battery(const QualifyOptions& options, LineSession& line, StopSignals& stop)
        : m_options(options), m_line(line), m_stop(stop) {
        m_result.port = line.path();
        // The whole run on the timeline, however long it takes.
        m_result.figures.timelineSpanMs = int64_t{24} * 3600 * 1000;
    }

    QualifyResult run() {
        senseCommands();
        if (!m_result.lineLost) statusLength();
        if (!m_result.lineLost) checksumHandling();
        if (!m_result.lineLost) undefinedHandling();
        if (!m_result.lineLost) replyTimes();
        if (!m_result.lineLost && m_options.allowTransport) transport();
        if (m_result.lineLost)
            m_result.checks.push_back({"line", Verdict::Fail, "the line was lost during the run"});
        return std::move(m_result);
    }

private:
    Exchange exchange(Bytes message) {
        Exchange e = m_line.exchange(message, LineSession::kOriginPoll);
        if (e.loss.gone) m_result.lineLost = true;
        if (e.reply.outcome == ReplyOutcome::Complete)
            m_result.figures.add(commandKind(message), e.record.roundTripUs, e.record.wallClockMs);
        return e;
    }

    void senseCommands() {
        std::vector<std::string> silentOnes;
        std::vector<std::string> coreMissing;
        for (const CommandRow& row : commandSet()) {
            if (!isSense(row)) continue;
            const std::vector<uint8_t> message = senseMessage(row);
            if (message.empty()) continue;
            CommandTiming t;
            t.name = std::string(row.title);
            t.sent = spacedHex(message);
            int undefinedNaks = 0;
            for (int i = 0; i < m_options.tries && !m_result.lineLost; ++i) {
                if (m_stop.stopRequested()) return;
                const Exchange e = exchange(message);
                ++t.tries;
                if (e.reply.outcome == ReplyOutcome::Complete) {
                    t.tripsUs.push_back(e.record.roundTripUs);
                    if (e.isNak) {
                        ++t.naks;
                        if ((e.nakBits & kNakUndefined) != 0) ++undefinedNaks;
                    } else {
                        ++t.answered;
                    }
                    if (const auto* model = std::get_if<ModelReport>(&e.report)) {
                        m_result.model = model->text;
                        m_result.deviceCode = format("%04x", static_cast<unsigned>(model->code));
                    }
                } else if (e.reply.outcome == ReplyOutcome::Short) {
                    ++t.shortReplies;
                } else {
                    ++t.silent;
                }
            }
            if (t.tries == 0) break;
            t.result = commandResult(t, undefinedNaks);
            summarise(t);
            if (undefinedNaks == t.tries) m_result.undefinedCommands.push_back(t.name);
            if (t.silent == t.tries) silentOnes.push_back(t.name);
            if (isCore(message) && t.answered != t.tries) coreMissing.push_back(t.name);
            m_result.commands.push_back(std::move(t));
        }

        m_result.checks.push_back(
            m_result.model.empty() ? Check{"device type", Verdict::Fail, "no device type reply"}
                                   : Check{"device type", Verdict::Pass,
                                           m_result.model + " (code " + m_result.deviceCode + ")"});

        Check sense{"sense commands", Verdict::Pass, ""};
        const auto joined = [](const std::vector<std::string>& names) {
            std::string text;
            for (const auto& n : names)
                text += (text.empty() ? "" : ", ") + n;
            return text;
        };
        int answered = 0;
        for (const auto& t : m_result.commands)
            answered += t.answered == t.tries ? 1 : 0;
        sense.reason = format("%d of %zu answered every time", answered, m_result.commands.size());
        if (!m_result.undefinedCommands.empty())
            sense.reason += "; NAKed as undefined: " + joined(m_result.undefinedCommands);
        if (!silentOnes.empty()) {
            sense.verdict = Verdict::Warn;
            sense.reason += "; silent: " + joined(silentOnes);
        }
        if (!coreMissing.empty()) {
            sense.verdict = Verdict::Fail;
            sense.reason +=
                "; not always answered, and a controller needs them: " + joined(coreMissing);
        }
        m_result.checks.push_back(sense);
    }

    // The status sense for bytes 0 to 9 must bring all ten.
    void statusLength() {
        static constexpr uint8_t kStatus0To9[] = {0x61, 0x20, 0x0A, 0x8B};
        const Exchange e = exchange(kStatus0To9);
        const auto& reply = e.record.reply;
        Check check{"status length", Verdict::Pass, "all 10 status bytes asked for came back"};
        if (e.reply.outcome == ReplyOutcome::Silent) {
            check = {"status length", Verdict::Fail, "no reply to a status sense of bytes 0-9"};
        } else if (e.isNak) {
            check = {"status length", Verdict::Fail, "a status sense of bytes 0-9 was NAKed"};
        } else if (e.reply.outcome == ReplyOutcome::Short) {
            check = {
                "status length", Verdict::Warn,
                format("truncated status: %d of %d bytes came", e.reply.count, e.reply.expected)};
        } else if (reply.empty() || (reply[0] & 0x0F) < 10) {
            check = {"status length", Verdict::Warn,
                     format("truncated status: %d of 10 status bytes came back",
                            reply.empty() ? 0 : reply[0] & 0x0F)};
        }
        m_result.checks.push_back(check);
    }

    void checksumHandling() {
        static constexpr uint8_t kBadChecksum[] = {0x61, 0x0C, 0x01, 0x6F};
        const Exchange e = exchange(kBadChecksum);
        Check check{"checksum error", Verdict::Pass, "NAKed with the checksum error bit"};
        if (e.reply.outcome != ReplyOutcome::Complete)
            check = {"checksum error", Verdict::Warn, "no reply to a message with a bad checksum"};
        else if (!e.isNak)
            check = {"checksum error", Verdict::Fail,
                     "a message with a bad checksum was answered as if good"};
        else if ((e.nakBits & kNakChecksum) == 0)
            check = {"checksum error", Verdict::Warn,
                     format("NAKed with bits %02x, without the checksum error bit",
                            static_cast<unsigned>(e.nakBits))};
        m_result.checks.push_back(check);
    }

    void undefinedHandling() {
        // A sense CMD-2 that no published table defines.
        uint8_t cmd2 = 0x7E;
        for (uint8_t candidate : {0x7E, 0x7D, 0x7B, 0x77}) {
            const uint8_t probe[] = {0x60, candidate};
            if (commandRowFor(probe) == nullptr) {
                cmd2 = candidate;
                break;
            }
        }
        const std::vector<uint8_t> message = buildMessage(0x60, cmd2, {});
        const Exchange e = exchange(message);
        const std::string sent = spacedHex(message);
        Check check{"undefined command", Verdict::Pass, sent + " NAKed with the undefined bit"};
        if (e.reply.outcome != ReplyOutcome::Complete)
            check = {"undefined command", Verdict::Warn, "no reply to the undefined " + sent};
        else if (!e.isNak)
            check = {"undefined command", Verdict::Fail, "the undefined " + sent + " was answered"};
        else if ((e.nakBits & kNakUndefined) == 0)
            check = {"undefined command", Verdict::Warn,
                     format("%s NAKed with bits %02x, without the undefined bit", sent.c_str(),
                            static_cast<unsigned>(e.nakBits))};
        m_result.checks.push_back(check);
    }

    void replyTimes() {
        size_t replies = 0;
        size_t over = 0;
        const CommandTiming* worst = nullptr;
        for (const auto& t : m_result.commands) {
            replies += t.tripsUs.size();
            over += static_cast<size_t>(t.overBudget);
            if (worst == nullptr || t.worstMs > worst->worstMs) worst = &t;
        }
        Check check{"9 ms reply budget", Verdict::Pass, ""};
        const double share =
            replies == 0 ? 0.0 : static_cast<double>(over) / static_cast<double>(replies);
        check.reason = format("%.1f%% of %zu replies over 9 ms", 100.0 * share, replies);
        if (worst != nullptr)
            check.reason += format(" (worst %.2f ms, %s)", worst->worstMs, worst->name.c_str());
        if (replies == 0 || share > kFailOverBudgetShare)
            check.verdict = Verdict::Fail;
        else if (over > 0)
            check.verdict = Verdict::Warn;
        m_result.checks.push_back(check);
    }

    // The status bytes 1 and 2, or nothing.
    std::optional<std::pair<uint8_t, uint8_t>> status() {
        static constexpr uint8_t kStatus0To2[] = {0x61, 0x20, 0x03, 0x84};
        const Exchange e = exchange(kStatus0To2);
        const auto* s = std::get_if<StatusReport>(&e.report);
        if (s == nullptr || s->start != 0 || s->count < 3) return std::nullopt;
        return std::make_pair(s->bytes[1], s->bytes[2]);
    }

    // Sends `message`, then reads the status until `reached` says so; the
    // time from the send to that status reply, or nothing within the bound.
    template <typename Reached> std::optional<double> transition(Bytes message, Reached reached) {
        const auto start = Clock::now();
        exchange(message);
        while (!m_result.lineLost && !m_stop.stopRequested() &&
               Clock::now() - start < kTransitionBound) {
            const auto bytes = status();
            if (bytes && reached(bytes->first, bytes->second))
                return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            m_stop.wait(2);
        }
        return std::nullopt;
    }

    void transitionCheck(const char* name, const std::optional<double>& timeMs) {
        if (!timeMs)
            m_result.checks.push_back({name, Verdict::Fail, "not reached within 10 s"});
        else
            m_result.checks.push_back(
                {name, *timeMs > kSlowTransitionMs ? Verdict::Warn : Verdict::Pass,
                 format("%.0f ms from the command to the status saying so", *timeMs)});
    }

    void transport() {
        const auto stopped = [](uint8_t b1, uint8_t /*b2*/) { return (b1 & 0x20) != 0; };
        const auto playing = [](uint8_t b1, uint8_t b2) { return playingAtOneX(b1, b2); };
        if (!transition(kStopMsg, stopped)) {
            m_result.checks.push_back({"stop", Verdict::Fail, "the deck did not stop"});
            return;
        }
        m_result.stopToPlayMs = transition(kPlayMsg, playing);
        transitionCheck("stop to play", m_result.stopToPlayMs);
        if (m_result.stopToPlayMs) continuity();
        m_result.playToStopMs = transition(kStopMsg, stopped);
        transitionCheck("play to stop", m_result.playToStopMs);
    }

    void continuity() {
        std::ostringstream events;
        WatchTimeline timeline({false, false, m_options.rate}, events);
        const auto end = Clock::now() + std::chrono::duration<double>(m_options.playSeconds);
        auto next = Clock::now();
        while (Clock::now() < end && !m_result.lineLost && !m_stop.stopRequested()) {
            const uint64_t sent = steadyUs();
            const Exchange tc = exchange(kCurrTimeSenseLTCMsg);
            timeline.timecodeRead(tc, sent, steadyUs());
            timeline.statusRead(exchange(watchStatusRequest(true)));
            next += std::chrono::milliseconds(40);
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
            if (left > 0) m_stop.wait(left);
        }
        const ContinuityChecker& checker = timeline.continuity();
        m_result.continuityComparisons = checker.comparisons();
        m_result.continuityEvents = checker.events();
        m_result.rate = frameRateName(checker.rate());
        std::istringstream lines(events.str());
        for (std::string line; std::getline(lines, line);)
            m_result.continuityTexts.push_back(line);
        Check check{"time code continuity", Verdict::Pass, ""};
        check.reason = format("%lld reads compared at %s fps over %.1f s of play; %lld repeats, "
                              "%lld skips, %lld backward jumps",
                              static_cast<long long>(checker.comparisons()), m_result.rate.c_str(),
                              m_options.playSeconds, static_cast<long long>(checker.repeats()),
                              static_cast<long long>(checker.skips()),
                              static_cast<long long>(checker.backwardJumps()));
        if (checker.events() > 0)
            check.verdict = Verdict::Fail;
        else if (checker.comparisons() == 0)
            check.verdict = Verdict::Warn;
        m_result.checks.push_back(check);
    }

    const QualifyOptions& m_options;
    LineSession& m_line;
    StopSignals& m_stop;
    QualifyResult m_result;
};

} // namespace

const char* verdictName(Verdict verdict) {
    switch (verdict) {
    case Verdict::Pass: return "pass";
    case Verdict::Warn: return "warn";
    case Verdict::Fail: return "fail";
    }
    return "fail";
}

bool QualifyResult::failed() const {
    return std::any_of(checks.begin(), checks.end(),
                       [](const Check& c) { return c.verdict == Verdict::Fail; });
}

double percentile(std::vector<uint64_t> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto rank =
        static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size())));
    return static_cast<double>(values[std::clamp<size_t>(rank, 1, values.size()) - 1]);
}

QualifyResult qualify(const QualifyOptions& options, LineSession& line, StopSignals& stop) {
    Battery battery(options, line, stop);
    return battery.run();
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
        histogram[commandKindName(static_cast<CommandKind>(k))] = bins;
    }
    nlohmann::json edges = nlohmann::json::array();
    for (int b = 0; b <= kHistogramBins; ++b)
        edges.push_back(binLowUs(b));
    nlohmann::json object = {{"port", result.port},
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
                             {"line_lost", result.lineLost}};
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

std::string qualifyHtml(const QualifyResult& result, const QualifyOptions& options) {
    std::string html;
    const char* overall = result.failed() ? "fail" : "pass";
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
.pass{background:#d7f5dd;color:#0a5c1f}.warn{background:#fff1c2;color:#6b4e00}.fail{background:#ffd6d6;color:#8a0000}
svg{max-width:100%;height:auto;border:1px solid #eee}
dl{display:grid;grid-template-columns:max-content auto;gap:.2em 1em}dt{font-weight:bold}dd{margin:0}
@media print{body{max-width:none;font-size:10pt}h2{page-break-after:avoid}table,svg{page-break-inside:avoid}}
</style>
</head>
<body>
)";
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
            "</dd>\n</dl>\n";

    html += "<h2>Checks</h2>\n<div "
            "class=\"scroll\"><table>\n<tr><th>Check</th><th>Verdict</th><th>Why</th></tr>\n";
    for (const auto& c : result.checks)
        html += "<tr><td>" + xmlEscaped(c.name) + "</td><td><span class=\"verdict " +
                verdictName(c.verdict) + "\">" + verdictName(c.verdict) + "</span></td><td>" +
                xmlEscaped(c.reason) + "</td></tr>\n";
    html += "</table></div>\n";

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

    if (options.allowTransport) {
        html += "<h2>Transport</h2>\n<dl>\n";
        html += "<dt>Stop to play</dt><dd>" +
                (result.stopToPlayMs ? fixed(*result.stopToPlayMs, 0) + " ms"
                                     : std::string("not reached")) +
                "</dd>\n";
        html += "<dt>Play to stop</dt><dd>" +
                (result.playToStopMs ? fixed(*result.playToStopMs, 0) + " ms"
                                     : std::string("not reached")) +
                "</dd>\n";
        html += format("<dt>Continuity</dt><dd>%lld reads compared at %s, %lld events</dd>\n",
                       static_cast<long long>(result.continuityComparisons),
                       xmlEscaped(result.rate).c_str(),
                       static_cast<long long>(result.continuityEvents));
        html += "</dl>\n";
        if (!result.continuityTexts.empty()) {
            html += "<ul>\n";
            for (const auto& text : result.continuityTexts)
                html += "<li>" + xmlEscaped(text) + "</li>\n";
            html += "</ul>\n";
        }
    }
    html += "</body>\n</html>\n";
    return html;
}

} // namespace deckhand::cli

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
