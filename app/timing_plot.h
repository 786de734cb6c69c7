// SPDX-License-Identifier: MIT
// The timing pictures: a histogram of round trips per command kind on
// logarithmic bins with the reply budget drawn in, and a timeline of round
// trips. One painting function over plain figures and a small canvas
// interface, so the window (QPainter, Qt SVG) and the command line's report
// (plain SVG text) draw the same picture.
#pragma once

#include "protocol/messages.h"

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace deckhand {

// What a command does, from its first two bytes: one colour each.
enum class CommandKind : uint8_t {
    System,
    Transport,
    Preset,
    TimeSense,
    StatusSense,
    OtherSense,
    Other
};
inline constexpr int kCommandKinds = 7;
CommandKind commandKind(Bytes sent);
// "system", "transport", "preset", "time sense", "status sense", "other sense", "other".
const char* commandKindName(CommandKind kind);
// The same as a key for JSON, without spaces: "time_sense", "status_sense", ...
std::string commandKindKey(CommandKind kind);

struct Rgb {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    bool operator==(const Rgb&) const = default;
};
// The colour of a kind's bars and points.
Rgb commandKindColour(CommandKind kind);
// The budget line's colour.
inline constexpr Rgb kBudgetColour{213, 0, 0};

// Ten bins a decade from 0.1 ms to 1 s; a trip outside goes to the end bin.
inline constexpr int kHistogramBins = 40;
inline constexpr double kHistogramLowUs = 100.0;
inline constexpr double kHistogramHighUs = 1'000'000.0;
int histogramBin(uint64_t roundTripUs);
// The lower edge of a bin, µs.
double binLowUs(int bin);

struct TimingPoint {
    int64_t atMs = 0;
    uint64_t roundTripUs = 0;
    CommandKind kind = CommandKind::Other;
};

// The figures both plots are drawn from.
struct TimingFigures {
    std::array<std::array<uint32_t, kHistogramBins>, kCommandKinds> histogram{};
    // The timeline's points, oldest first, at most timelineSpanMs before the newest.
    std::deque<TimingPoint> timeline;
    int64_t timelineSpanMs = int64_t{5} * 60 * 1000;
    uint64_t trips = 0;
    uint64_t overBudget = 0;
    uint64_t budgetUs = 9000;

    void add(CommandKind kind, uint64_t roundTripUs, int64_t atMs);
    void clear();
    // Bars in the histogram below and above the budget (the bin holding the
    // budget counts as below).
    uint64_t tripsBelowBudgetBin() const;
    uint64_t tripsAboveBudgetBin() const;
};

enum class TextAnchor { Start, Middle, End };

// What the painting function needs of a surface.
class PlotCanvas {
public:
    virtual ~PlotCanvas() = default;
    virtual void fillRect(double x, double y, double w, double h, Rgb colour) = 0;
    virtual void line(double x1, double y1, double x2, double y2, Rgb colour, double width,
                      bool dashed) = 0;
    virtual void text(double x, double y, std::string_view text, Rgb colour, double size,
                      TextAnchor anchor) = 0;

protected:
    PlotCanvas() = default;
    PlotCanvas(const PlotCanvas&) = default;
    PlotCanvas& operator=(const PlotCanvas&) = default;
};

// The histogram above, the timeline below, in a `width` x `height` area.
void paintTimingPlot(PlotCanvas& canvas, const TimingFigures& figures, double width, double height);
// A run's picture for a report read on a phone's width as well as printed:
// kRunPlotWidth x kRunPlotHeight, every text kRunPlotFont units high (at a
// width of 360 CSS pixels or more it is drawn at least that large), the
// legend on rows of its own, the budget's share as a count, and the timeline
// from runFromMs to runToMs (wall clock, as the points' atMs).
inline constexpr double kRunPlotWidth = 360;
inline constexpr double kRunPlotHeight = 520;
inline constexpr double kRunPlotFont = 12;
void paintRunPlot(PlotCanvas& canvas, const TimingFigures& figures, int64_t runFromMs,
                  int64_t runToMs);
// Where the histogram puts a round trip across, for the same size.
double histogramX(double roundTripUs, double width);

// A canvas that writes SVG text (no Qt), for files that must stand alone.
class SvgCanvas final : public PlotCanvas {
public:
    void fillRect(double x, double y, double w, double h, Rgb colour) override;
    void line(double x1, double y1, double x2, double y2, Rgb colour, double width,
              bool dashed) override;
    void text(double x, double y, std::string_view text, Rgb colour, double size,
              TextAnchor anchor) override;
    // The whole <svg> element, scaling to its container's width.
    std::string svg(double width, double height, std::string_view title) const;

private:
    std::string m_body;
};

// The run's picture as a standalone SVG element.
std::string runPlotSvg(const TimingFigures& figures, int64_t runFromMs, int64_t runToMs,
                       std::string_view title);
// The picture as a standalone SVG element.
std::string timingPlotSvg(const TimingFigures& figures, double width, double height,
                          std::string_view title);

} // namespace deckhand
