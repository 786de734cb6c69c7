// SPDX-License-Identifier: MIT
// qualify's battery: the exchanges each check makes with the deck, in order, on one line.
#include "cli/qualify.h"
#include "cli/qualify_verdicts.h"

#include "app/exchange_record.h"
#include "app/timing_plot.h"
#include "cli/lookup.h"
#include "cli/watch_timeline.h"
#include "protocol/command_set.h"
#include "protocol/format.h"

#include <chrono>
#include <sstream>

namespace deckhand::cli {
namespace {

using namespace qualify_verdicts;

// How long a transport change may take before it counts as never made.
constexpr auto kTransitionBound = std::chrono::seconds(10);

using Clock = std::chrono::steady_clock;

uint64_t steadyUs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
            .count());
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
        if (!m_result.lineLost) m_result.checks.push_back(replyBudgetCheck(m_result.commands));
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

    // One sense command, sent `tries` times (fewer when the line is lost);
    // nothing when a stop came first.
    std::optional<CommandTiming>
    timeCommand(const CommandRow& row, const std::vector<uint8_t>& message, int& undefinedNaks) {
        CommandTiming t;
        t.name = std::string(row.title);
        t.sent = spacedHex(message);
        for (int i = 0; i < m_options.tries && !m_result.lineLost; ++i) {
            if (m_stop.stopRequested()) return std::nullopt;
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
        return t;
    }

    void senseCommands() {
        std::vector<std::string> silentOnes;
        std::vector<std::string> coreMissing;
        for (const CommandRow& row : commandSet()) {
            if (!isSense(row)) continue;
            const std::vector<uint8_t> message = senseMessage(row);
            if (message.empty()) continue;
            int undefinedNaks = 0;
            std::optional<CommandTiming> timed = timeCommand(row, message, undefinedNaks);
            if (!timed) return;
            CommandTiming& t = *timed;
            if (t.tries == 0) break;
            t.result = commandResult(t, undefinedNaks);
            summarise(t);
            if (undefinedNaks == t.tries) m_result.undefinedCommands.push_back(t.name);
            if (t.silent == t.tries) silentOnes.push_back(t.name);
            if (isCore(message) && t.answered != t.tries) coreMissing.push_back(t.name);
            m_result.commands.push_back(std::move(t));
        }
        m_result.checks.push_back(deviceTypeCheck(m_result));
        m_result.checks.push_back(senseCheck(m_result, silentOnes, coreMissing));
    }

    // The status sense for bytes 0 to 9 must bring all ten.
    void statusLength() {
        static constexpr uint8_t kStatus0To9[] = {0x61, 0x20, 0x0A, 0x8B};
        m_result.checks.push_back(statusLengthCheck(exchange(kStatus0To9)));
    }

    void checksumHandling() {
        static constexpr uint8_t kBadChecksum[] = {0x61, 0x0C, 0x01, 0x6F};
        m_result.checks.push_back(checksumCheck(exchange(kBadChecksum)));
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
        m_result.checks.push_back(undefinedCheck(e, spacedHex(message)));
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

    void transport() {
        const auto stopped = [](uint8_t b1, uint8_t /*b2*/) { return (b1 & 0x20) != 0; };
        const auto playing = [](uint8_t b1, uint8_t b2) { return playingAtOneX(b1, b2); };
        if (!transition(kStopMsg, stopped)) {
            m_result.checks.push_back({"stop", Verdict::Fail, "the deck did not stop"});
            return;
        }
        m_result.stopToPlayMs = transition(kPlayMsg, playing);
        m_result.checks.push_back(transitionCheck("stop to play", m_result.stopToPlayMs));
        if (m_result.stopToPlayMs) continuity();
        m_result.playToStopMs = transition(kStopMsg, stopped);
        m_result.checks.push_back(transitionCheck("play to stop", m_result.playToStopMs));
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
        m_result.checks.push_back(continuityCheck(checker, m_result.rate, m_options.playSeconds));
    }

    const QualifyOptions& m_options;
    LineSession& m_line;
    StopSignals& m_stop;
    QualifyResult m_result;
};

} // namespace

QualifyResult qualify(const QualifyOptions& options, LineSession& line, StopSignals& stop) {
    Battery battery(options, line, stop);
    return battery.run();
}

} // namespace deckhand::cli
