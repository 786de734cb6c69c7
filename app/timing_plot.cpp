// SPDX-License-Identifier: MIT
// The timing pictures, painted over a canvas.
#include "app/timing_plot.h"
#include "app/xml_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace deckhand {
namespace {

// Sorts the round trips of commands into a logarithmic histogram and a timeline, and paints the
// two one above the other. Trips enter through TimingFigures::add, which files each by kind and
// bin and drops timeline points that have grown too old. paintTimingPlot then reads those figures
// and draws through the PlotCanvas interface, background first, so later calls cover earlier ones.
// Both plots place a time with logFraction, so they share one scale. SvgCanvas is one such
// surface: it gathers elements in m_body, and svg() wraps them once painting is done.
constexpr Rgb kInk{40, 40, 40};
constexpr Rgb kGrid{210, 210, 210};
constexpr Rgb kPaper{255, 255, 255};
constexpr double kMargin = 8.0;
// Room for the labels left of the vertical axis. histogramX uses it together with kMargin, so a
// position it returns matches the painted bars.
constexpr double kAxisLeft = 44.0;
constexpr double kAxisBottom = 18.0;
constexpr double kFont = 11.0;

// The pattern must take exactly one double. Text longer than 63 characters is cut, not overrun.
std::string formatted(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// The decimal is kept below 1 ms, where whole milliseconds would show nothing useful: 100 µs gives
// "0.1 ms", 1000 gives "1 ms", 1,000,000 gives "1 s".
std::string tripLabel(double us) {
    if (us >= 1'000'000.0) return formatted("%.0f s", us / 1'000'000.0);
    if (us >= 1000.0) return formatted("%.0f ms", us / 1000.0);
    return formatted("%.1f ms", us / 1000.0);
}

// Share of `part` in `whole` in percent, as text.
std::string percentText(uint64_t part, uint64_t whole) {
    // Before the first trip there is nothing to divide by.
    if (whole == 0) return "0%";
    return formatted("%.1f%%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
}

// Position on the logarithmic axis, 0 at the low end and 1 at the high end. The four decades take
// a quarter each, so 10,000 µs gives log10(100) / 4 = 0.5. Clamping keeps outliers on the plot's
// edge and keeps a time of 0 away from the logarithm.
double logFraction(double us) {
    const double clamped = std::clamp(us, kHistogramLowUs, kHistogramHighUs);
    return std::log10(clamped / kHistogramLowUs) / std::log10(kHistogramHighUs / kHistogramLowUs);
}

struct Area {
    double x, y, w, h;
};

// How the two plots are laid out and worded: the window's by default; the
// report's narrower, with larger text, the legend on rows of its own, the
// budget's share as a count and the timeline over the whole run.
struct Style {
    double font = kFont;
    double small = kFont - 1; // axis labels
    bool legendRows = false;  // the legend below the title, wrapped, not beside it
    bool countedShare = false;
    int64_t runFromMs = 0; // the timeline spans these when runToMs > runFromMs
    int64_t runToMs = 0;
    double axisLeft = kAxisLeft; // room for the left axis' labels
    double titleRow() const { return font + 5; }
};

// Width of `text` in the plots' sans-serif at `size`, near enough to lay out.
double textWidth(std::string_view text, double size) {
    return 0.6 * size * static_cast<double>(text.size());
}

std::string secondsText(double ms) {
    if (ms < 10'000) return formatted("%.1f s", ms / 1000.0);
    if (ms < 600'000) return formatted("%.0f s", ms / 1000.0);
    return formatted("%.0f min", ms / 60'000.0);
}

// The legend from (area.x, area.y); with `wrap`, kinds go on as many rows as
// area.w needs. Returns the last row's y.
double paintLegend(PlotCanvas& canvas, const TimingFigures& figures, const Area& area,
                   const Style& style, bool wrap) {
    double x = area.x;
    double y = area.y;
    for (int k = 0; k < kCommandKinds; ++k) {
        uint64_t count = 0;
        for (const uint32_t n : figures.histogram[static_cast<size_t>(k)])
            count += n;
        if (count == 0) continue;
        const auto kind = static_cast<CommandKind>(k);
        const std::string label = commandKindName(kind);
        const double itemW =
            wrap ? 22 + textWidth(label, style.font) : 20 + 6.5 * static_cast<double>(label.size());
        if (wrap && x > area.x && x + itemW > area.x + area.w) {
            x = area.x;
            y += style.titleRow();
        }
        const double box = wrap ? style.font * 0.8 : 9;
        canvas.fillRect(x, y - box + 1, box, box, commandKindColour(kind));
        canvas.text(x + box + 3, y, label, kInk, style.font, TextAnchor::Start);
        x += itemW;
    }
    return y;
}

void paintHistogram(PlotCanvas& canvas, const TimingFigures& figures, const Area& area,
                    const Style& style) {
    const double titleY = area.y + style.font - 1;
    double top = area.y + 16;
    if (style.legendRows) {
        canvas.text(area.x, titleY, "Round trips by reply time", kInk, style.font,
                    TextAnchor::Start);
        const double lastRow = paintLegend(
            canvas, figures, Area{area.x, titleY + style.titleRow(), area.w, 0}, style, true);
        // Room above the bars for the budget's two lines.
        top = lastRow + 2 * style.titleRow() + 4;
    }
    const double axisBottom = std::max(kAxisBottom, style.small + 8);
    const Area plot{area.x + style.axisLeft, top, area.w - style.axisLeft - kMargin,
                    area.y + area.h - top - axisBottom};
    if (plot.w <= 10 || plot.h <= 10) return;
    std::array<uint64_t, kHistogramBins> totals{};
    for (const auto& bins : figures.histogram)
        for (int b = 0; b < kHistogramBins; ++b)
            totals[static_cast<size_t>(b)] += bins[static_cast<size_t>(b)];
    const uint64_t highest = std::max<uint64_t>(1, *std::max_element(totals.begin(), totals.end()));

    if (!style.legendRows) {
        canvas.text(area.x, area.y + 10, "Round trips by reply time", kInk, kFont,
                    TextAnchor::Start);
        paintLegend(canvas, figures, Area{area.x + 170, area.y + 10, 0, 0}, style, false);
    }
    // Decade grid and labels: 0.1 ms, 1 ms, 10 ms, 100 ms, 1 s.
    for (double us = kHistogramLowUs; us <= kHistogramHighUs; us *= 10) {
        const double x = plot.x + logFraction(us) * plot.w;
        canvas.line(x, plot.y, x, plot.y + plot.h, kGrid, 1, false);
        canvas.text(x, plot.y + plot.h + style.small + 3, tripLabel(us), kInk, style.small,
                    TextAnchor::Middle);
    }
    canvas.line(plot.x, plot.y + plot.h, plot.x + plot.w, plot.y + plot.h, kInk, 1, false);
    canvas.text(plot.x - 4, plot.y + style.small - 2, std::to_string(highest), kInk, style.small,
                TextAnchor::End);
    canvas.text(plot.x - 4, plot.y + plot.h, "0", kInk, style.small, TextAnchor::End);

    const double binW = plot.w / kHistogramBins;
    for (int b = 0; b < kHistogramBins; ++b) {
        double y = plot.y + plot.h;
        for (int k = 0; k < kCommandKinds; ++k) {
            const uint32_t n = figures.histogram[static_cast<size_t>(k)][static_cast<size_t>(b)];
            if (n == 0) continue;
            const double h = plot.h * static_cast<double>(n) / static_cast<double>(highest);
            y -= h;
            canvas.fillRect(plot.x + b * binW + 0.5, y, binW - 1.0, h,
                            commandKindColour(static_cast<CommandKind>(k)));
        }
    }
    const double budgetX = plot.x + logFraction(static_cast<double>(figures.budgetUs)) * plot.w;
    canvas.line(budgetX, plot.y - 4, budgetX, plot.y + plot.h, kBudgetColour, 2, true);
    const std::string budget =
        formatted("%.0f ms budget", static_cast<double>(figures.budgetUs) / 1000.0);
    if (style.countedShare) {
        // Above the bars, so that no bar hides them: the budget at its line,
        // the share at the right.
        const std::string share = "over: " + std::to_string(figures.overBudget) + " of " +
                                  std::to_string(figures.trips) + " (" +
                                  percentText(figures.overBudget, figures.trips) + ")";
        canvas.text(budgetX + 4, plot.y - style.titleRow() - 2, budget, kBudgetColour, style.font,
                    TextAnchor::Start);
        canvas.text(plot.x + plot.w, plot.y - 5, share, kBudgetColour, style.font, TextAnchor::End);
        return;
    }
    const std::string share = "over: " + percentText(figures.overBudget, figures.trips) + " (" +
                              std::to_string(figures.overBudget) + " of " +
                              std::to_string(figures.trips) + ")";
    canvas.text(budgetX + 4, plot.y + 8, budget, kBudgetColour, kFont, TextAnchor::Start);
    canvas.text(budgetX + 4, plot.y + 22, share, kBudgetColour, kFont, TextAnchor::Start);
}

void paintTimeline(PlotCanvas& canvas, const TimingFigures& figures, const Area& area,
                   const Style& style) {
    const bool wholeRun = style.runToMs > style.runFromMs;
    const double top = area.y + (style.legendRows ? style.titleRow() + 4 : 16.0);
    const double axisBottom = std::max(kAxisBottom, style.small + 8);
    const Area plot{area.x + style.axisLeft, top, area.w - style.axisLeft - kMargin,
                    area.y + area.h - top - axisBottom};
    if (plot.w <= 10 || plot.h <= 10) return;
    // The window's timeline ends at the newest point and reaches back its
    // span; the report's runs from the run's start to its end.
    const int64_t endMs = wholeRun                   ? style.runToMs
                          : figures.timeline.empty() ? 0
                                                     : figures.timeline.back().atMs;
    const int64_t spanMs = wholeRun ? style.runToMs - style.runFromMs
                                    : std::max<int64_t>(1000, figures.timelineSpanMs);
    const double spanD = static_cast<double>(spanMs);
    const std::string title =
        wholeRun ? "Round trips over the run (" + secondsText(spanD) + ")"
                 : formatted("Round trips over the last %.0f min", spanD / 60000.0);
    canvas.text(area.x, area.y + style.font - 1, title, kInk, style.font, TextAnchor::Start);
    for (double us = kHistogramLowUs; us <= kHistogramHighUs; us *= 10) {
        const double y = plot.y + plot.h - logFraction(us) * plot.h;
        canvas.line(plot.x, y, plot.x + plot.w, y, kGrid, 1, false);
        canvas.text(plot.x - 4, y + 4, tripLabel(us), kInk, style.small, TextAnchor::End);
    }
    canvas.line(plot.x, plot.y + plot.h, plot.x + plot.w, plot.y + plot.h, kInk, 1, false);
    const double labelY = plot.y + plot.h + style.small + 3;
    canvas.text(plot.x, labelY, wholeRun ? "0 s" : formatted("-%.0f s", spanD / 1000.0), kInk,
                style.small, TextAnchor::Start);
    canvas.text(plot.x + plot.w, labelY, wholeRun ? secondsText(spanD) : "now", kInk, style.small,
                TextAnchor::End);
    const double budgetY =
        plot.y + plot.h - logFraction(static_cast<double>(figures.budgetUs)) * plot.h;
    canvas.line(plot.x, budgetY, plot.x + plot.w, budgetY, kBudgetColour, 1.5, true);
    // One mark per pixel and kind is enough to see: minutes of polling put
    // thousands of points in the span, most on pixels already marked. The
    // points come oldest first, so their columns come in order; each column
    // keeps which rows each kind has marked.
    int column = -1;
    std::vector<uint8_t> marked(static_cast<size_t>(plot.h) + 4, 0);
    for (const TimingPoint& p : figures.timeline) {
        const double age = static_cast<double>(endMs - p.atMs);
        if (age > spanD || age < 0) continue;
        const double x = plot.x + plot.w - age / spanD * plot.w;
        const double y = plot.y + plot.h - logFraction(static_cast<double>(p.roundTripUs)) * plot.h;
        if (static_cast<int>(x) != column) {
            column = static_cast<int>(x);
            std::fill(marked.begin(), marked.end(), 0);
        }
        const auto row = std::clamp<size_t>(static_cast<size_t>(std::max(0.0, y - plot.y)), 0,
                                            marked.size() - 1);
        const auto kindBit = static_cast<uint8_t>(1U << static_cast<unsigned>(p.kind));
        if ((marked[row] & kindBit) != 0) continue;
        marked[row] = static_cast<uint8_t>(marked[row] | kindBit);
        canvas.fillRect(x - 1.5, y - 1.5, 3, 3, commandKindColour(p.kind));
    }
}

std::string number(double value) {
    return formatted("%.1f", value);
}

// "#" and six digits fill the buffer exactly with the terminator; {213, 0, 0} becomes "#d50000".
std::string hexColour(Rgb c) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
    return text;
}

} // namespace

CommandKind commandKind(Bytes sent) {
    if (sent.empty()) return CommandKind::Other;
    // The high four bits choose the group and the low four are ignored, so 60 and 61 are both
    // sense commands. 61 0C is a time sense, 61 20 a status sense and 60 10 another sense.
    switch (sent[0] >> 4) {
    case 0x0: return CommandKind::System;
    case 0x2: return CommandKind::Transport;
    case 0x4: return CommandKind::Preset;
    case 0x6:
        if (sent.size() > 1 && sent[1] == 0x0C) return CommandKind::TimeSense;
        if (sent.size() > 1 && sent[1] == 0x20) return CommandKind::StatusSense;
        return CommandKind::OtherSense;
    default: return CommandKind::Other;
    }
}

const char* commandKindName(CommandKind kind) {
    switch (kind) {
    case CommandKind::System: return "system";
    case CommandKind::Transport: return "transport";
    case CommandKind::Preset: return "preset";
    case CommandKind::TimeSense: return "time sense";
    case CommandKind::StatusSense: return "status sense";
    case CommandKind::OtherSense: return "other sense";
    case CommandKind::Other: return "other";
    }
    // Reached only by a value outside the enumeration.
    return "other";
}

std::string commandKindKey(CommandKind kind) {
    std::string key = commandKindName(kind);
    std::replace(key.begin(), key.end(), ' ', '_');
    return key;
}

Rgb commandKindColour(CommandKind kind) {
    // Told apart by most colour-blind readers too.
    switch (kind) {
    case CommandKind::System: return {230, 159, 0};
    case CommandKind::Transport: return {0, 158, 115};
    case CommandKind::Preset: return {204, 121, 167};
    case CommandKind::TimeSense: return {0, 114, 178};
    case CommandKind::StatusSense: return {86, 180, 233};
    case CommandKind::OtherSense: return {120, 94, 240};
    case CommandKind::Other: return {110, 110, 110};
    }
    return {110, 110, 110};
}

// Bins include their lower edge. For 9000 µs, log10(90) * 10 is about 19.5, giving bin 19. Exactly
// 1 s computes to 40 and is clamped into the last bin, 39; times up to 100 µs return early, which
// also keeps 0 out of the logarithm.
int histogramBin(uint64_t roundTripUs) {
    const double us = static_cast<double>(roundTripUs);
    if (us <= kHistogramLowUs) return 0;
    const int bin = static_cast<int>(std::floor(std::log10(us / kHistogramLowUs) * 10.0));
    return std::clamp(bin, 0, kHistogramBins - 1);
}

// Inverse of histogramBin at the edges: bin 10 starts at 1000 µs, and kHistogramBins gives the
// upper edge of the last bin.
double binLowUs(int bin) {
    return kHistogramLowUs * std::pow(10.0, bin / 10.0);
}

// Call with times that do not go backwards, because trimming looks at the front alone and
// paintTimeline expects that order. The histogram and counters keep every trip until clear(),
// while the timeline forgets old ones.
void TimingFigures::add(CommandKind kind, uint64_t roundTripUs, int64_t atMs) {
    ++histogram[static_cast<size_t>(kind)][static_cast<size_t>(histogramBin(roundTripUs))];
    ++trips;
    // A trip of exactly the budget is within it. The comparison uses the budget at this moment, so
    // changing budgetUs later does not recount earlier trips.
    if (roundTripUs > budgetUs) ++overBudget;
    timeline.push_back({atMs, roundTripUs, kind});
    while (!timeline.empty() && timeline.front().atMs < atMs - timelineSpanMs)
        timeline.pop_front();
}

// The budget and the timeline's span are settings and are kept.
void TimingFigures::clear() {
    for (auto& bins : histogram)
        bins.fill(0);
    timeline.clear();
    trips = overBudget = 0;
}

// Works on whole bins: with a 9000 µs budget, a trip of 9500 shares bin 19 and counts here,
// although overBudget counts it as over. Together with tripsAboveBudgetBin it covers each trip
// once.
uint64_t TimingFigures::tripsBelowBudgetBin() const {
    const int budgetBin = histogramBin(budgetUs);
    uint64_t n = 0;
    for (const auto& bins : histogram)
        for (int b = 0; b <= budgetBin; ++b)
            n += bins[static_cast<size_t>(b)];
    return n;
}

uint64_t TimingFigures::tripsAboveBudgetBin() const {
    const int budgetBin = histogramBin(budgetUs);
    uint64_t n = 0;
    for (const auto& bins : histogram)
        for (int b = budgetBin + 1; b < kHistogramBins; ++b)
            n += bins[static_cast<size_t>(b)];
    return n;
}

void paintTimingPlot(PlotCanvas& canvas, const TimingFigures& figures, double width,
                     double height) {
    canvas.fillRect(0, 0, width, height, kPaper);
    const double split = std::round(height * 0.55);
    const Style style;
    paintHistogram(canvas, figures, Area{0, 0, width, split}, style);
    paintTimeline(canvas, figures, Area{0, split, width, height - split}, style);
}

void paintRunPlot(PlotCanvas& canvas, const TimingFigures& figures, int64_t runFromMs,
                  int64_t runToMs) {
    Style style;
    style.font = kRunPlotFont;
    style.small = kRunPlotFont;
    style.legendRows = true;
    style.countedShare = true;
    style.axisLeft = 52;
    style.runFromMs = runFromMs;
    style.runToMs = std::max(runToMs, runFromMs + 1);
    canvas.fillRect(0, 0, kRunPlotWidth, kRunPlotHeight, kPaper);
    const double split = 290;
    paintHistogram(canvas, figures, Area{0, 0, kRunPlotWidth, split}, style);
    paintTimeline(canvas, figures, Area{0, split + 12, kRunPlotWidth, kRunPlotHeight - split - 12},
                  style);
}

void SvgCanvas::fillRect(double x, double y, double w, double h, Rgb colour) {
    m_body += "<rect x=\"" + number(x) + "\" y=\"" + number(y) + "\" width=\"" + number(w) +
              "\" height=\"" + number(h) + "\" fill=\"" + hexColour(colour) + "\"/>\n";
}

void SvgCanvas::line(double x1, double y1, double x2, double y2, Rgb colour, double width,
                     bool dashed) {
    m_body += "<line x1=\"" + number(x1) + "\" y1=\"" + number(y1) + "\" x2=\"" + number(x2) +
              "\" y2=\"" + number(y2) + "\" stroke=\"" + hexColour(colour) + "\" stroke-width=\"" +
              number(width) + "\"" + (dashed ? " stroke-dasharray=\"5 3\"" : "") + "/>\n";
}

void SvgCanvas::text(double x, double y, std::string_view text, Rgb colour, double size,
                     TextAnchor anchor) {
    const char* anchorName = anchor == TextAnchor::Start    ? "start"
                             : anchor == TextAnchor::Middle ? "middle"
                                                            : "end";
    // The text is the one part that may hold markup characters, so it is escaped; numbers and
    // colours are formatted here.
    m_body += "<text x=\"" + number(x) + "\" y=\"" + number(y) + "\" fill=\"" + hexColour(colour) +
              "\" font-size=\"" + number(size) + "\" text-anchor=\"" + anchorName + "\">" +
              xmlEscaped(text) + "</text>\n";
}

// m_body is already markup and goes in unescaped. The size becomes the viewBox, so it should be
// the one painted with; otherwise the picture is cropped or padded.
std::string SvgCanvas::svg(double width, double height, std::string_view title) const {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + number(width) + " " +
           number(height) + "\" width=\"100%\" role=\"img\" font-family=\"sans-serif\">\n<title>" +
           xmlEscaped(title) + "</title>\n" + m_body + "</svg>\n";
}

std::string runPlotSvg(const TimingFigures& figures, int64_t runFromMs, int64_t runToMs,
                       std::string_view title) {
    SvgCanvas canvas;
    paintRunPlot(canvas, figures, runFromMs, runToMs);
    return canvas.svg(kRunPlotWidth, kRunPlotHeight, title);
}

std::string timingPlotSvg(const TimingFigures& figures, double width, double height,
                          std::string_view title) {
    SvgCanvas canvas;
    paintTimingPlot(canvas, figures, width, height);
    return canvas.svg(width, height, title);
}

} // namespace deckhand
