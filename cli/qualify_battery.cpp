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

#include <algorithm>
#include <chrono>
#include <cstring>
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
        if (going()) statusLength();
        if (going()) checksumHandling();
        if (going()) undefinedHandling();
        if (going()) m_result.checks.push_back(replyBudgetCheck(m_result.commands));
        if (going()) {
            // Whatever came after the last reply is counted too.
            takeTrailing();
            m_result.checks.push_back(framingCheck(m_result));
        }
        if (going() && m_options.allowTransport) transport();
        if (m_result.noDeck) m_result.checks.push_back(noDeckCheck(kNoDeckTries, m_bytesHeard));
        if (m_result.lineLost)
            m_result.checks.push_back({"line", Verdict::Fail, "the line was lost during the run"});
        if (m_result.interrupted) finishInterrupted();
        return std::move(m_result);
    }

private:
    // True while the battery may send: the line is there, a deck answers and
    // no stop signal has come.
    bool going() {
        if (!m_result.interrupted && m_stop.stopRequested()) {
            m_result.interrupted = true;
            const char* abbreviation = sigabbrev_np(m_stop.signalNumber());
            m_result.interruptedBy =
                abbreviation != nullptr ? std::string("SIG") + abbreviation : "a signal";
        }
        return !m_result.lineLost && !m_result.noDeck && !m_result.interrupted;
    }

    // The checks the run would have made.
    std::vector<std::string> planned() const {
        std::vector<std::string> names = {
            "device type",       "sense commands",    "status length", "checksum error",
            "undefined command", "9 ms reply budget", "reply framing"};
        if (m_options.allowTransport)
            names.insert(names.end(), {"stop to play", "time code continuity", "play to stop"});
        return names;
    }

    // A stop signal ended the run: only a stop for a deck the run set
    // playing is sent, and the report says what never ran.
    void finishInterrupted() {
        if (m_playing && !m_result.lineLost) {
            (void)m_line.exchange(kStopMsg, LineSession::kOriginPoll);
            m_result.putBack = "STOP sent: the run had set the deck playing";
        }
        for (const std::string& name : planned()) {
            const bool made = std::any_of(m_result.checks.begin(), m_result.checks.end(),
                                          [&](const Check& c) { return c.name == name; });
            if (!made) m_result.notRun.push_back(name);
        }
        if (m_result.notRun.empty() && m_result.putBack.empty()) {
            // The signal came once every check was made: it ended nothing.
            m_result.interrupted = false;
            m_result.interruptedBy.clear();
            return;
        }
        std::string reason = "stopped by " + m_result.interruptedBy;
        std::string names;
        for (const std::string& name : m_result.notRun)
            names += (names.empty() ? "" : ", ") + name;
        if (!names.empty()) reason += "; not run: " + names;
        if (!m_result.putBack.empty()) reason += "; " + m_result.putBack;
        m_result.checks.push_back({"interrupted", Verdict::Fail, reason});
    }

    // What followed the last good reply, which the next command's flush
    // would drop unseen. Taken just before that command, so that the wait
    // for a quiet line never counts in a transition's time.
    void takeTrailing() {
        if (!m_trailingDue) return;
        m_trailingDue = false;
        const size_t bytes = m_line.takeTrailing(kTrailingQuietMs);
        if (bytes == 0) return;
        m_result.trailingBytes += static_cast<int64_t>(bytes);
        ++m_result.repliesWithTrailing;
    }

    Exchange exchange(Bytes message) {
        takeTrailing();
        Exchange e = m_line.exchange(message, LineSession::kOriginPoll);
        ++m_exchanges;
        m_bytesHeard += e.reply.count;
        if (e.loss.gone) m_result.lineLost = true;
        const bool good = e.reply.outcome == ReplyOutcome::Complete && !e.replyFault;
        if (good) {
            ++m_result.goodReplies;
            m_result.figures.add(commandKind(message), e.record.roundTripUs, e.record.wallClockMs);
            m_trailingDue = !e.loss.gone;
        }
        if (m_result.goodReplies == 0 && m_exchanges >= kNoDeckTries) m_result.noDeck = true;
        return e;
    }

    // One sense command, sent `tries` times (fewer when the line is lost);
    // nothing when a stop came first.
    std::optional<CommandTiming>
    timeCommand(const CommandRow& row, const std::vector<uint8_t>& message, int& undefinedNaks) {
        CommandTiming t;
        t.name = std::string(row.title);
        t.sent = spacedHex(message);
        for (int i = 0; i < m_options.tries; ++i) {
            if (!going())
                return m_result.interrupted || m_result.noDeck ? std::nullopt : std::optional(t);
            const Exchange e = exchange(message);
            ++t.tries;
            if (e.reply.outcome == ReplyOutcome::Complete && e.replyFault) {
                ++t.badReplies;
            } else if (e.reply.outcome == ReplyOutcome::Complete) {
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
            if (!timed) return; // what was measured of it is not a finding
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
        if (!going()) return std::nullopt;
        const auto start = Clock::now();
        if (std::ranges::equal(message, Bytes(kPlayMsg))) m_playing = true;
        exchange(message);
        while (going() && Clock::now() - start < kTransitionBound) {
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
            if (going())
                m_result.checks.push_back({"stop", Verdict::Fail, "the deck did not stop"});
            return;
        }
        m_result.stopToPlayMs = transition(kPlayMsg, playing);
        if (!going()) return;
        m_result.checks.push_back(transitionCheck("stop to play", m_result.stopToPlayMs));
        if (!m_result.stopToPlayMs) {
            // PLAY went out; should the deck start late, it is stopped again.
            (void)exchange(kStopMsg);
            m_playing = false;
            const char* never = "the deck never reported play, so there was nothing to judge";
            m_result.checks.push_back({"time code continuity", Verdict::NotApplicable, never});
            m_result.checks.push_back({"play to stop", Verdict::NotApplicable,
                                       "the deck never reported play, so there was no play to "
                                       "stop (STOP sent in case it starts late)"});
            return;
        }
        continuity();
        if (!going()) return;
        m_result.playToStopMs = transition(kStopMsg, stopped);
        if (m_result.playToStopMs) m_playing = false;
        if (!going()) return;
        m_result.checks.push_back(transitionCheck("play to stop", m_result.playToStopMs));
    }

    void continuity() {
        std::ostringstream events;
        WatchTimeline timeline({false, false, m_options.rate}, events);
        const auto end = Clock::now() + std::chrono::duration<double>(m_options.playSeconds);
        auto next = Clock::now();
        while (Clock::now() < end && going()) {
            const uint64_t sent = steadyUs();
            const Exchange tc = exchange(kCurrTimeSenseLTCMsg);
            timeline.timecodeRead(tc, sent, steadyUs());
            if (!going()) break;
            timeline.statusRead(exchange(watchStatusRequest(true)));
            next += std::chrono::milliseconds(40);
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
            if (left > 0) m_stop.wait(left);
        }
        if (m_result.interrupted) return; // part of a play is no verdict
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
    int m_exchanges = 0;
    int64_t m_bytesHeard = 0;
    bool m_playing = false;     // PLAY sent and no stop seen since
    bool m_trailingDue = false; // a good reply came; what follows it is not yet read
};

} // namespace

QualifyResult qualify(const QualifyOptions& options, LineSession& line, StopSignals& stop) {
    Battery battery(options, line, stop);
    return battery.run();
}

} // namespace deckhand::cli
