// SPDX-License-Identifier: MIT
// One watched link's counters, taken from the line monitor's events, and the
// metrics text a scrape reads (Prometheus text or OpenMetrics).
#pragma once

#include "app/line_monitor.h"
#include "protocol/continuity.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace deckhand {

// The reply latency histogram's upper bounds, in seconds, around the 9 ms budget.
inline constexpr std::array<double, 11> kLatencyBucketsS = {0.001, 0.002, 0.005, 0.008, 0.009, 0.01,
                                                            0.02,  0.05,  0.1,   0.2,   0.5};

// What a line error was, as the label `kind` names it.
enum class LineErrorKind : uint8_t { ParityFraming, Break, Stray, Short, Gap, Driver };
inline constexpr size_t kLineErrorKinds = 6;
const char* lineErrorKindName(LineErrorKind kind);

// The transport modes of the state set, in the order they are written:
// transportModeName's words with underscores.
inline constexpr std::array<std::string_view, 11> kTransportModes = {
    "eject",  "record", "shuttle", "jog",  "var", "fast_forward",
    "rewind", "still",  "play",    "stop", "none"};

// Plain values, copied whole for a scrape.
struct LinkCounters {
    bool up = false;
    uint64_t commands = 0;
    uint64_t replies = 0;
    uint64_t unanswered = 0;
    uint64_t repliesWithoutCommand = 0;
    uint64_t badChecksums = 0;
    uint64_t overBudget = 0;
    std::array<uint64_t, 8> naks{}; // by the error byte's bit
    std::array<uint64_t, kLineErrorKinds> lineErrors{};
    std::array<uint64_t, 3> continuity{}; // repeat, skip, backward jump
    // Per bucket (not cumulative), the last one above the highest bound.
    std::array<uint64_t, kLatencyBucketsS.size() + 1> latencyBuckets{};
    uint64_t latencyCount = 0;
    double latencySumS = 0.0;
    int8_t local = -1;           // -1 no status seen yet, else the LOCAL bit
    int8_t mode = -1;            // index into kTransportModes, -1 no status seen yet
    double lastReplyWallS = 0.0; // 0 until a reply is heard
    double createdWallS = 0.0;   // when the counters started (OpenMetrics _created)
};

// Keeps one link's counters from its monitor's events (kinds, flags and
// the messages' bytes; never the records' words).
class LinkMetrics {
public:
    explicit LinkMetrics(double createdWallS = 0.0);
    // `wallClockAtZeroMs` turns the event's monotonic stamp into the wall clock.
    void take(const MonitorEvent& event, int64_t wallClockAtZeroMs);
    void setUp(bool up) { m_counters.up = up; }
    const LinkCounters& counters() const { return m_counters; }

private:
    void reply(const HeardMessage& reply, const HeardMessage* command, int64_t wallClockAtZeroMs);
    void message(const HeardMessage& message);

    LinkCounters m_counters;
    ContinuityChecker m_continuity;
    bool m_rateKnown = false;
};

// Every link's counters behind one lock: the reading thread publishes a
// link's copy after each event, a scrape copies them all and writes its text
// outside the lock, so that a scrape holds the readers up for a copy only.
class MetricsBoard {
public:
    explicit MetricsBoard(std::vector<std::string> names);
    void publish(size_t link, const LinkCounters& counters);
    struct Sample {
        std::vector<std::string> names;
        std::vector<LinkCounters> links;
    };
    Sample sample() const;

private:
    std::vector<std::string> m_names;
    mutable std::mutex m_mutex;
    std::vector<LinkCounters> m_links;
};

enum class ExpositionFormat { Prometheus, OpenMetrics };
// OpenMetrics when the Accept header names application/openmetrics-text.
ExpositionFormat formatForAccept(std::string_view accept);
const char* contentTypeOf(ExpositionFormat format);
// The whole exposition for these links.
std::string renderMetrics(const MetricsBoard::Sample& sample, ExpositionFormat format);

// A label value with \, " and newline escaped.
std::string escapedLabel(std::string_view value);

} // namespace deckhand
