// SPDX-License-Identifier: MIT
// The report's picture of a run: text size, the timeline over the run, and
// the budget's share as a count.
#include "app/timing_plot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace deckhand {
namespace {

struct Drawn {
    double x, y, w, h;
    Rgb colour;
};

class RecordingCanvas final : public PlotCanvas {
public:
    void fillRect(double x, double y, double w, double h, Rgb colour) override {
        rects.push_back({x, y, w, h, colour});
    }
    void line(double, double, double, double, Rgb, double, bool) override {}
    void text(double x, double y, std::string_view text, Rgb, double size, TextAnchor) override {
        texts.push_back({std::string(text), size, x, y});
    }
    struct Text {
        std::string text;
        double size, x, y;
    };
    std::vector<Drawn> rects;
    std::vector<Text> texts;

    bool says(const std::string& part) const {
        return std::any_of(texts.begin(), texts.end(),
                           [&](const Text& t) { return t.text.find(part) != std::string::npos; });
    }
};

// The 3 x 3 marks of the timeline, in the kind's colour.
std::vector<Drawn> marks(const RecordingCanvas& canvas, CommandKind kind) {
    std::vector<Drawn> found;
    for (const Drawn& r : canvas.rects)
        if (r.w == 3 && r.h == 3 && r.colour == commandKindColour(kind)) found.push_back(r);
    return found;
}

TEST(RunPlot, TextIsOfOneSizeAndStaysInsideThePicture) {
    TimingFigures figures;
    for (int i = 0; i < 50; ++i)
        figures.add(static_cast<CommandKind>(i % kCommandKinds),
                    500 + uint64_t{400} * static_cast<uint64_t>(i), 1000 + int64_t{40} * i);
    RecordingCanvas canvas;
    paintRunPlot(canvas, figures, 1000, 3000);
    ASSERT_FALSE(canvas.texts.empty());
    for (const auto& t : canvas.texts) {
        EXPECT_GE(t.size, kRunPlotFont) << t.text;
        EXPECT_GE(t.x, 0) << t.text;
        EXPECT_LE(t.x, kRunPlotWidth) << t.text;
        EXPECT_GT(t.y, 0) << t.text;
        EXPECT_LE(t.y, kRunPlotHeight) << t.text;
    }
    // Every kind in the legend, on rows that fit the width.
    for (int k = 0; k < kCommandKinds; ++k)
        EXPECT_TRUE(canvas.says(commandKindName(static_cast<CommandKind>(k))));
}

TEST(RunPlot, TheTimelineRunsFromTheRunsStartToItsEnd) {
    TimingFigures figures;
    figures.timelineSpanMs = int64_t{24} * 3600 * 1000;
    figures.add(CommandKind::TimeSense, 2000, 10'000);   // at the start
    figures.add(CommandKind::StatusSense, 2000, 12'000); // half way
    figures.add(CommandKind::Transport, 2000, 14'000);   // at the end
    RecordingCanvas canvas;
    paintRunPlot(canvas, figures, 10'000, 14'000);
    EXPECT_TRUE(canvas.says("Round trips over the run (4.0 s)"));
    EXPECT_FALSE(canvas.says("min"));
    const auto first = marks(canvas, CommandKind::TimeSense);
    const auto middle = marks(canvas, CommandKind::StatusSense);
    const auto last = marks(canvas, CommandKind::Transport);
    ASSERT_EQ(first.size(), 1U);
    ASSERT_EQ(middle.size(), 1U);
    ASSERT_EQ(last.size(), 1U);
    const double left = first[0].x + 1.5;
    const double right = last[0].x + 1.5;
    EXPECT_GT(right - left, kRunPlotWidth * 0.75);
    EXPECT_NEAR(middle[0].x + 1.5, (left + right) / 2, 1.0);
}

TEST(RunPlot, TheBudgetsShareIsACountOfEveryReply) {
    TimingFigures figures;
    for (int i = 0; i < 8; ++i)
        figures.add(CommandKind::StatusSense, i < 2 ? 15'000 : 2000, int64_t{100} * i);
    RecordingCanvas canvas;
    paintRunPlot(canvas, figures, 0, 1000);
    EXPECT_TRUE(canvas.says("9 ms budget"));
    EXPECT_TRUE(canvas.says("over: 2 of 8 (25.0%)"));
}

TEST(RunPlot, TheSvgNamesItsSizeAndTitle) {
    TimingFigures figures;
    figures.add(CommandKind::System, 1000, 5);
    const std::string svg = runPlotSvg(figures, 0, 10, "Every reply & more");
    EXPECT_NE(svg.find("viewBox=\"0 0 360.0 520.0\""), std::string::npos) << svg.substr(0, 200);
    EXPECT_NE(svg.find("<title>Every reply &amp; more</title>"), std::string::npos);
    EXPECT_EQ(svg.find("font-size=\"10.0\""), std::string::npos);
}

} // namespace
} // namespace deckhand
