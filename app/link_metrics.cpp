// SPDX-License-Identifier: MIT
// One watched link's counters from the monitor's events, and their exposition.
#include "app/link_metrics.h"

#include "protocol/messages.h"

#include "protocol/decode.h"
#include "protocol/format.h"
#include "protocol/timecode.h"

#include <algorithm>
#include <cctype>

namespace deckhand {

namespace {

constexpr std::array<const char*, 8> kNakReasons = {
    "undefined_command", "bit_1",   "checksum_error", "bit_3",
    "parity_error",      "overrun", "framing_error",  "time_out"};
constexpr std::array<const char*, 3> kContinuityKinds = {"repeat", "skip", "backward_jump"};

size_t continuityIndex(ContinuityKind kind) {
    switch (kind) {
    case ContinuityKind::Repeat: return 0;
    case ContinuityKind::Skip: return 1;
    case ContinuityKind::Backward: break;
    }
    return 2;
}

int8_t modeIndex(const char* word) {
    std::string name = word;
    std::replace(name.begin(), name.end(), ' ', '_');
    for (size_t i = 0; i < kTransportModes.size(); ++i)
        if (kTransportModes[i] == name) return static_cast<int8_t>(i);
    return static_cast<int8_t>(kTransportModes.size() - 1);
}

} // namespace

const char* lineErrorKindName(LineErrorKind kind) {
    switch (kind) {
    case LineErrorKind::ParityFraming: return "parity_framing";
    case LineErrorKind::Break: return "break";
    case LineErrorKind::Stray: return "stray";
    case LineErrorKind::Short: return "short";
    case LineErrorKind::Gap: return "gap";
    case LineErrorKind::Driver: break;
    }
    return "driver";
}

LinkMetrics::LinkMetrics(double createdWallS) {
    m_counters.createdWallS = createdWallS;
}

void LinkMetrics::message(const HeardMessage& message) {
    if ((message.flags & kFlagBadChecksum) != 0) ++m_counters.badChecksums;
    if ((message.flags & kFlagShort) != 0)
        ++m_counters.lineErrors[static_cast<size_t>(LineErrorKind::Short)];
    if ((message.flags & kFlagGap) != 0)
        ++m_counters.lineErrors[static_cast<size_t>(LineErrorKind::Gap)];
}

void LinkMetrics::reply(const HeardMessage& reply, const HeardMessage* command,
                        int64_t wallClockAtZeroMs) {
    m_counters.lastReplyWallS =
        static_cast<double>(wallClockAtZeroMs) / 1e3 + static_cast<double>(reply.lastUs) / 1e6;
    const std::vector<uint8_t>& bytes = reply.bytes;
    if ((reply.flags & (kFlagBadChecksum | kFlagShort)) != 0) return;
    if (bytes.size() >= 4 && isNak(bytes)) {
        for (size_t bit = 0; bit < 8; ++bit)
            if ((bytes[2] & (1U << bit)) != 0) ++m_counters.naks[bit];
        return;
    }
    if (command == nullptr) return;
    const DeckReport report = decodeReply(reply.bytes, command->bytes);
    if (const auto* status = std::get_if<StatusReport>(&report)) {
        const int end = status->start + status->count;
        auto byteAt = [&](int index) {
            return status->bytes[static_cast<size_t>(index - status->start)];
        };
        if (status->start <= 0 && end > 0) m_counters.local = (byteAt(0) & 0x01) != 0 ? 1 : 0;
        if (status->start <= 1 && end > 2) {
            m_counters.mode = modeIndex(transportModeName(byteAt(1), byteAt(2)));
            m_continuity.setPlaying(playingAtOneX(byteAt(1), byteAt(2)));
        }
    } else if (std::holds_alternative<TimecodeReport>(report) && bytes.size() >= 6) {
        const Timecode tc = timecodeFromBcd(bytes[2], bytes[3], bytes[4], bytes[5]);
        if (!m_rateKnown) {
            if (dropFrameFlag(bytes[2])) {
                m_continuity.setRate(FrameRate::Fps2997Drop);
                m_rateKnown = true;
            } else if (tc.frames >= 25) {
                m_continuity.setRate(FrameRate::Fps30);
            }
        }
        if (const auto event = m_continuity.read(tc, command->lastUs, reply.lastUs))
            ++m_counters.continuity[continuityIndex(event->kind)];
    }
}

void LinkMetrics::take(const MonitorEvent& event, int64_t wallClockAtZeroMs) {
    LinkCounters& c = m_counters;
    switch (event.kind) {
    case MonitorEvent::Kind::Exchange: {
        ++c.commands;
        ++c.replies;
        message(event.command);
        message(event.reply);
        if ((event.flags & kFlagOverBudget) != 0) ++c.overBudget;
        const double latencyS = static_cast<double>(std::max<int64_t>(event.latencyUs, 0)) / 1e6;
        size_t bucket = 0;
        while (bucket < kLatencyBucketsS.size() && latencyS > kLatencyBucketsS[bucket])
            ++bucket;
        ++c.latencyBuckets[bucket];
        ++c.latencyCount;
        c.latencySumS += latencyS;
        reply(event.reply, &event.command, wallClockAtZeroMs);
        break;
    }
    case MonitorEvent::Kind::Command:
        ++c.commands;
        ++c.unanswered;
        message(event.command);
        break;
    case MonitorEvent::Kind::Reply:
        ++c.replies;
        ++c.repliesWithoutCommand;
        message(event.reply);
        reply(event.reply, nullptr, wallClockAtZeroMs);
        break;
    case MonitorEvent::Kind::Stray:
        ++c.lineErrors[static_cast<size_t>(LineErrorKind::Stray)];
        break;
    case MonitorEvent::Kind::LineError: {
        LineErrorKind kind = LineErrorKind::ParityFraming;
        if ((event.flags & kFlagDriverCounters) != 0)
            kind = LineErrorKind::Driver;
        else if ((event.flags & kFlagBreak) != 0)
            kind = LineErrorKind::Break;
        ++c.lineErrors[static_cast<size_t>(kind)];
        break;
    }
    case MonitorEvent::Kind::PortGone: break;
    }
}

MetricsBoard::MetricsBoard(std::vector<std::string> names)
    : m_names(std::move(names)), m_links(m_names.size()) {}

void MetricsBoard::publish(size_t link, const LinkCounters& counters) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (link < m_links.size()) m_links[link] = counters;
}

MetricsBoard::Sample MetricsBoard::sample() const {
    Sample sample;
    sample.names = m_names;
    const std::lock_guard<std::mutex> lock(m_mutex);
    sample.links = m_links;
    return sample;
}

ExpositionFormat formatForAccept(std::string_view accept) {
    std::string lower(accept);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return lower.find("application/openmetrics-text") != std::string::npos
               ? ExpositionFormat::OpenMetrics
               : ExpositionFormat::Prometheus;
}

const char* contentTypeOf(ExpositionFormat format) {
    return format == ExpositionFormat::OpenMetrics
               ? "application/openmetrics-text; version=1.0.0; charset=utf-8"
               : "text/plain; version=0.0.4; charset=utf-8";
}

std::string escapedLabel(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (const char ch : value) {
        if (ch == '\\')
            out += "\\\\";
        else if (ch == '"')
            out += "\\\"";
        else if (ch == '\n')
            out += "\\n";
        else
            out += ch;
    }
    return out;
}

namespace {

// Writes one family: its metadata, then a sample per link.
class Exposition {
public:
    Exposition(const MetricsBoard::Sample& sample, ExpositionFormat style)
        : m_sample(sample), m_open(style == ExpositionFormat::OpenMetrics) {}

    // `type` as Prometheus text names it; a counter's family drops _total in OpenMetrics.
    void family(const std::string& name, const char* type, const char* help,
                const char* unit = "") {
        std::string base = name;
        const char* shown = type;
        if (m_open && std::string_view(type) == "counter") base = name.substr(0, name.size() - 6);
        if (m_open && std::string_view(type) == "stateset") shown = "stateset";
        if (!m_open && std::string_view(type) == "stateset") shown = "gauge";
        m_text += "# HELP " + base + ' ' + help + '\n';
        m_text += "# TYPE " + base + ' ' + shown + '\n';
        if (m_open && *unit != '\0') m_text += "# UNIT " + base + ' ' + unit + '\n';
    }
    void sample(const std::string& name, size_t link, const std::string& labels,
                const std::string& value) {
        m_text += name + "{link=\"" + escapedLabel(m_sample.names[link]) + '"';
        if (!labels.empty()) m_text += ',' + labels;
        m_text += "} " + value + '\n';
    }
    // A counter's OpenMetrics _created sample.
    void created(const std::string& name, size_t link, const std::string& labels) {
        if (!m_open) return;
        sample(name.substr(0, name.size() - 6) + "_created", link, labels,
               seconds(m_sample.links[link].createdWallS));
    }
    void counter(const std::string& name, const char* help, uint64_t LinkCounters::*field) {
        family(name, "counter", help);
        for (size_t i = 0; i < m_sample.links.size(); ++i) {
            sample(name, i, "", std::to_string(m_sample.links[i].*field));
            created(name, i, "");
        }
    }
    template <size_t N>
    void labelled(const std::string& name, const char* help, const char* label,
                  std::array<uint64_t, N> LinkCounters::*field,
                  const std::array<const char*, N>& values) {
        family(name, "counter", help);
        for (size_t i = 0; i < m_sample.links.size(); ++i)
            for (size_t v = 0; v < N; ++v) {
                const std::string labels = std::string(label) + "=\"" + values[v] + '"';
                sample(name, i, labels, std::to_string((m_sample.links[i].*field)[v]));
                created(name, i, labels);
            }
    }
    static std::string seconds(double value) { return format("%.6f", value); }
    static std::string number(double value) { return format("%.9g", value); }
    std::string finish() {
        if (m_open) m_text += "# EOF\n";
        return std::move(m_text);
    }
    const MetricsBoard::Sample& links() const { return m_sample; }
    bool open() const { return m_open; }

private:
    const MetricsBoard::Sample& m_sample;
    bool m_open;
    std::string m_text;
};

} // namespace

std::string renderMetrics(const MetricsBoard::Sample& sample, ExpositionFormat style) {
    Exposition out(sample, style);
    const size_t count = sample.links.size();
    out.family("deckhand_link_up", "gauge",
               "Whether the link's tap ports are open and being read (1) or not (0).");
    for (size_t i = 0; i < count; ++i)
        out.sample("deckhand_link_up", i, "", sample.links[i].up ? "1" : "0");

    out.counter("deckhand_commands_total", "Commands heard from the controller.",
                &LinkCounters::commands);
    out.counter("deckhand_replies_total", "Replies heard from the device.", &LinkCounters::replies);
    out.counter("deckhand_unanswered_total", "Commands the device did not answer within 0.5 s.",
                &LinkCounters::unanswered);
    out.counter("deckhand_replies_without_command_total",
                "Device messages no command heard had asked for.",
                &LinkCounters::repliesWithoutCommand);
    out.labelled("deckhand_naks_total", "Not-acknowledge replies, by each error bit they set.",
                 "reason", &LinkCounters::naks, kNakReasons);
    out.counter("deckhand_bad_checksums_total", "Messages whose checksum was wrong.",
                &LinkCounters::badChecksums);
    std::array<const char*, kLineErrorKinds> lineKinds{};
    for (size_t k = 0; k < kLineErrorKinds; ++k)
        lineKinds[k] = lineErrorKindName(static_cast<LineErrorKind>(k));
    out.labelled("deckhand_line_errors_total",
                 "Line errors: bytes marked with a parity or framing error, breaks, stray "
                 "bytes, short messages, gaps inside a message, and the driver's counts.",
                 "kind", &LinkCounters::lineErrors, lineKinds);
    out.counter("deckhand_over_budget_total",
                "Replies whose first byte came more than 9 ms after the command.",
                &LinkCounters::overBudget);
    out.labelled("deckhand_continuity_events_total",
                 "Time code reads that did not follow real time while playing at 1x.", "kind",
                 &LinkCounters::continuity, kContinuityKinds);

    out.family("deckhand_reply_latency_seconds", "histogram",
               "From the end of a command to the first byte of its reply.", "seconds");
    for (size_t i = 0; i < count; ++i) {
        const LinkCounters& c = sample.links[i];
        uint64_t cumulative = 0;
        for (size_t b = 0; b < kLatencyBucketsS.size(); ++b) {
            cumulative += c.latencyBuckets[b];
            out.sample("deckhand_reply_latency_seconds_bucket", i,
                       "le=\"" + format("%g", kLatencyBucketsS[b]) + '"',
                       std::to_string(cumulative));
        }
        out.sample("deckhand_reply_latency_seconds_bucket", i, "le=\"+Inf\"",
                   std::to_string(c.latencyCount));
        out.sample("deckhand_reply_latency_seconds_sum", i, "", Exposition::number(c.latencySumS));
        out.sample("deckhand_reply_latency_seconds_count", i, "", std::to_string(c.latencyCount));
        if (out.open())
            out.sample("deckhand_reply_latency_seconds_created", i, "",
                       Exposition::seconds(c.createdWallS));
    }

    out.family("deckhand_local", "gauge",
               "Whether the last status reply said LOCAL (absent until a status reply).");
    for (size_t i = 0; i < count; ++i)
        if (sample.links[i].local >= 0)
            out.sample("deckhand_local", i, "", sample.links[i].local != 0 ? "1" : "0");

    out.family("deckhand_transport_mode", "stateset",
               "The transport mode the last status reply said (all 0 until one).");
    for (size_t i = 0; i < count; ++i)
        for (size_t m = 0; m < kTransportModes.size(); ++m)
            out.sample("deckhand_transport_mode", i,
                       "deckhand_transport_mode=\"" + std::string(kTransportModes[m]) + '"',
                       sample.links[i].mode == static_cast<int8_t>(m) ? "1" : "0");

    out.family("deckhand_last_reply_timestamp_seconds", "gauge",
               "Wall clock time of the last reply heard (0 until one).", "seconds");
    for (size_t i = 0; i < count; ++i)
        out.sample("deckhand_last_reply_timestamp_seconds", i, "",
                   Exposition::seconds(sample.links[i].lastReplyWallS));
    return out.finish();
}

} // namespace deckhand
