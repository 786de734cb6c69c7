// SPDX-License-Identifier: MIT
// Acceptance scripts: YAML in, steps run on a line, JUnit XML out.
#include "cli/script.h"
#include "app/xml_text.h"

#include "protocol/format.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <ostream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

namespace deckhand::cli {

namespace {

// A script error found while reading nodes: where it is and what was expected.
// It also carries what is left of the reading's budget: aliases let a small
// file name the same nodes again and again, and every use is paid for.
struct Problem {
    YAML::Mark mark;
    std::string what;
    // The three budgets belong to one reading of a script: readScript makes a single Problem and
    // passes it by reference down through all the readers, so nested repeats and aliased nodes
    // draw on the same counters.
    int64_t stepsLeft = kMaxScriptSteps;
    int64_t itemsLeft = kMaxScriptItems;
    int64_t bytesLeft = kMaxScriptTextBytes;
    int depth = 0; // repeats open around the step being read

    // Pays for one step (or one other item) at `at`; false, with the
    // problem said, once the budget is spent.
    bool spend(const YAML::Mark& at, bool step) {
        // The count drops before the test, so exactly kMaxScriptSteps steps are accepted and the
        // next one is refused. A step that passes here goes on to pay for one item as well, so
        // steps also use up the item budget.
        if (step && --stepsLeft < 0) {
            mark = at;
            what = format("too many steps: a script may hold at most %lld, counting each "
                          "use of an alias and each step inside a repeat once",
                          static_cast<long long>(kMaxScriptSteps));
            return false;
        }
        if (--itemsLeft < 0) {
            mark = at;
            what = format("too many items: a script may hold at most %lld expectations, "
                          "names and list entries, counting each use of an alias",
                          static_cast<long long>(kMaxScriptItems));
            return false;
        }
        return true;
    }
    bool spendText(const YAML::Mark& at, size_t size) {
        // The counter may go below zero, which is harmless because a false return makes the
        // callers give up the whole reading.
        bytesLeft -= static_cast<int64_t>(size);
        if (bytesLeft >= 0) return true;
        mark = at;
        what = format("too much text: the names and values read may come to at most %lld "
                      "bytes, counting each use of an alias",
                      static_cast<long long>(kMaxScriptTextBytes));
        return false;
    }
};

std::string where(const std::string& file, const YAML::Mark& mark) {
    if (mark.line < 0) return file;
    return format("%s:%d:%d", file.c_str(), mark.line + 1, mark.column + 1);
}

// Lets a script write no-reply, no_reply or no reply for the same word. The result is compared
// with outcome words and reply kinds, which are spelled with spaces.
std::string normalKind(std::string text) {
    text = lowered(text);
    for (char& c : text)
        if (c == '-' || c == '_') c = ' ';
    return text;
}

// An unknown word and the cancelled outcome both end up as Cancelled here and are both refused, so
// a script cannot expect a cancelled exchange.
bool isOutcome(const std::string& text) {
    return outcomeNamed(text).value_or(Outcome::Cancelled) != Outcome::Cancelled;
}

// The words ack and nak are missing on purpose of this test's callers: the one-word form of expect
// finds them earlier through isOutcome, and the kind key compares them itself.
bool isReplyKind(const std::string& text) {
    return text == "device type" || text == "time data" || text == "status data" || text == "other";
}

// A later call replaces the earlier problem, so what gets reported is the last thing said before
// the reading gave up.
void say(Problem& problem, const YAML::Mark& mark, std::string what) {
    problem.mark = mark;
    problem.what = std::move(what);
}

// Both ways to fail have already filled in the problem, so a caller just returns on an empty
// result. The text is paid for before it is copied. The wording in what must read well after
// "expected".
std::optional<std::string> scalar(const YAML::Node& node, const char* what, Problem& problem) {
    if (!node.IsScalar()) {
        say(problem, node.Mark(), format("expected %s", what));
        return std::nullopt;
    }
    if (!problem.spendText(node.Mark(), node.Scalar().size())) return std::nullopt;
    return node.Scalar();
}

// Both limits are inclusive. Going through scalar first charges the text to the budget and keeps
// it for the message, while the conversion works on the node itself.
std::optional<int64_t> integer(const YAML::Node& node, const char* what, Problem& problem,
                               int64_t low, int64_t high) {
    const auto text = scalar(node, what, problem);
    if (!text) return std::nullopt;
    int64_t value = 0;
    if (!YAML::convert<int64_t>::decode(node, value) || value < low || value > high) {
        say(problem, node.Mark(),
            format("expected %s (a whole number from %lld to %lld), not '%s'", what,
                   static_cast<long long>(low), static_cast<long long>(high), text->c_str()));
        return std::nullopt;
    }
    return value;
}

std::optional<double> number(const YAML::Node& node, const char* what, Problem& problem) {
    const auto text = scalar(node, what, problem);
    if (!text) return std::nullopt;
    double value = 0;
    // YAML can spell not-a-number as .nan, which decodes without error and compares false with
    // both limits, so the finite test is what keeps it out.
    if (!YAML::convert<double>::decode(node, value) || !std::isfinite(value) || value <= 0 ||
        value > kMaxScriptBoundMs) {
        say(problem, node.Mark(),
            format("expected %s (a positive number up to %.0f), not '%s'", what, kMaxScriptBoundMs,
                   text->c_str()));
        return std::nullopt;
    }
    return value;
}

// yaml-cpp also takes words such as yes, no, on and off here, in addition to true and false.
std::optional<bool> boolean(const YAML::Node& node, const char* what, Problem& problem) {
    const auto text = scalar(node, what, problem);
    if (!text) return std::nullopt;
    bool value = false;
    if (!YAML::convert<bool>::decode(node, value)) {
        say(problem, node.Mark(),
            format("expected %s (true or false), not '%s'", what, text->c_str()));
        return std::nullopt;
    }
    return value;
}

// Every key of `map` is one of `keys`, and none comes twice (YAML would
// silently keep only one of them).
bool checkKeys(const YAML::Node& map, std::initializer_list<const char*> keys, const char* what,
               Problem& problem) {
    // A plain list is enough: the reading stops at the first unknown or repeated key, so it cannot
    // grow longer than the handful of allowed keys.
    std::vector<std::string> seen;
    for (const auto& entry : map) {
        if (!entry.first.IsScalar()) {
            say(problem, entry.first.Mark(), format("expected a plain key in %s", what));
            return false;
        }
        const std::string key = entry.first.Scalar();
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
            say(problem, entry.first.Mark(),
                format("the key '%s' comes twice in %s", key.c_str(), what));
            return false;
        }
        seen.push_back(key);
        bool known = false;
        // The list of allowed keys is built for the message below, so that a typing error is
        // answered with the choices.
        std::string list;
        for (const char* k : keys) {
            known = known || key == k;
            list += list.empty() ? k : std::string(", ") + k;
        }
        if (!known) {
            say(problem, entry.first.Mark(),
                format("unknown key '%s' in %s; expected one of: %s", key.c_str(), what,
                       list.c_str()));
            return false;
        }
    }
    return true;
}

// Fills one expectation from either form: a bit name, which gives both numbers, or byte and bit
// numbers. On failure e may be half filled, and the callers drop it.
bool readStatusExpectation(const YAML::Node& node, Expectation& e, Problem& problem) {
    if (!node.IsMap()) {
        say(problem, node.Mark(),
            "expected status as a map: {bit: NAME, set: true} or "
            "{byte: N, bit: M, set: false}");
        return false;
    }
    if (!checkKeys(node, {"byte", "bit", "set"}, "status", problem)) return false;
    e.kind = Expectation::Kind::StatusBit;
    if (!node["bit"]) {
        say(problem, node.Mark(),
            "expected 'bit' in status (a name such as PLAY, or 0-7 with byte)");
        return false;
    }
    // The presence of byte decides how bit is read: as a number from 0 to 7 with it, as a name
    // without it. Both numbers are read before either is tested, so when both are wrong the
    // message is about the bit.
    if (node["byte"]) {
        const auto byte = integer(node["byte"], "a status byte number", problem, 0, 15);
        const auto bit = integer(node["bit"], "a bit number", problem, 0, 7);
        if (!byte || !bit) return false;
        e.byte = static_cast<int>(*byte);
        e.bit = static_cast<int>(*bit);
    } else {
        const auto name = scalar(node["bit"], "a status bit name", problem);
        if (!name) return false;
        const auto found = statusBitFromName(*name);
        if (!found) {
            say(problem, node["bit"].Mark(),
                format("expected a status bit name (PLAY, STOP, CASSETTE OUT, ...), not "
                       "'%s'; or give byte and bit numbers",
                       name->c_str()));
            return false;
        }
        e.byte = found->first;
        e.bit = found->second;
    }
    // Without set the bit is expected to be on, so {bit: PLAY} means the same as {bit: PLAY, set:
    // true}.
    e.set = true;
    if (node["set"]) {
        const auto set = boolean(node["set"], "'set'", problem);
        if (!set) return false;
        e.set = *set;
    }
    return true;
}

// Appends to out: one expectation for a single word, one per key for a map, and one per entry
// where status holds a list. After a failure out may keep the ones read so far, which does not
// matter because the whole script is then refused.
bool readExpectations(const YAML::Node& node, int fps, std::vector<Expectation>& out,
                      Problem& problem) {
    if (node.IsScalar()) {
        if (!problem.spend(node.Mark(), false)) return false;
        const auto scalarText = scalar(node, "an outcome", problem);
        if (!scalarText) return false;
        const std::string text = normalKind(*scalarText);
        Expectation e;
        e.text = text;
        // Outcomes are tried before reply kinds, so ack and nak written as a single word are
        // checked as outcomes.
        if (isOutcome(text)) {
            e.kind = Expectation::Kind::Outcome;
        } else if (isReplyKind(text)) {
            e.kind = Expectation::Kind::ReplyKind;
        } else {
            say(problem, node.Mark(),
                format("expected an outcome (ack, nak, reply, no reply, short "
                       "reply, bad checksum, unexpected reply) or a reply kind (device type, time "
                       "data, "
                       "status data), not '%s'",
                       node.Scalar().c_str()));
            return false;
        }
        out.push_back(e);
        return true;
    }
    if (!node.IsMap()) {
        say(problem, node.Mark(), "expected 'expect' to be an outcome or a map of expectations");
        return false;
    }
    // This check must come before the loop. It makes sure that the keys are scalars, and that a
    // key is one of the seven handled below, which is why the chain of branches has no final else.
    if (!checkKeys(node, {"outcome", "nak", "kind", "status", "timecode", "round_trip_ms", "model"},
                   "expect", problem))
        return false;
    for (const auto& entry : node) {
        const std::string key = entry.first.Scalar();
        const YAML::Node& value = entry.second;
        if (!problem.spend(value.Mark(), false)) return false;
        Expectation e;
        // This branch does not assign e.kind, so it relies on the default kind that Expectation
        // declares.
        if (key == "outcome") {
            const auto text = scalar(value, "an outcome", problem);
            if (!text) return false;
            e.text = normalKind(*text);
            if (!isOutcome(e.text)) {
                say(problem, value.Mark(),
                    format("expected an outcome (ack, nak, reply, no reply, "
                           "short reply, bad checksum, unexpected "
                           "reply), not '%s'",
                           text->c_str()));
                return false;
            }
        } else if (key == "kind") {
            const auto text = scalar(value, "a reply kind", problem);
            if (!text) return false;
            e.kind = Expectation::Kind::ReplyKind;
            e.text = normalKind(*text);
            // The kind key takes two words more than isReplyKind knows, the ones for ack and nak.
            if (!isReplyKind(e.text) && e.text != outcomeWord(Outcome::Ack) &&
                e.text != outcomeWord(Outcome::Nak)) {
                say(problem, value.Mark(),
                    format("expected a reply kind (ack, nak, device type, "
                           "time data, status data, other), not '%s'",
                           text->c_str()));
                return false;
            }
        } else if (key == "nak") {
            e.kind = Expectation::Kind::NakBits;
            const YAML::Node list = value.IsSequence() ? value : YAML::Node();
            if (value.IsScalar()) {
                bool any = false;
                // A true value adds no bits to the mask, so the expectation names no particular
                // error. A false value is not accepted as a switch: it goes on to the name lookup
                // like any other word.
                if (!YAML::convert<bool>::decode(value, any) || !any) {
                    const auto bit = nakBitFromName(value.Scalar());
                    if (!bit) {
                        say(problem, value.Mark(),
                            format("expected true or NAK bit names "
                                   "(undefined command, checksum error, "
                                   "parity error, overrun, framing error, "
                                   "time-out), not '%s'",
                                   value.Scalar().c_str()));
                        return false;
                    }
                    // The bit number becomes a mask, for example bit 3 gives 0x08.
                    e.nakBits = static_cast<uint8_t>(1U << *bit);
                }
            } else if (value.IsSequence()) {
                for (const auto& item : list) {
                    if (!problem.spend(item.Mark(), false)) return false;
                    const auto name = scalar(item, "a NAK bit name", problem);
                    if (!name) return false;
                    const auto bit = nakBitFromName(*name);
                    if (!bit) {
                        say(problem, item.Mark(),
                            format("expected a NAK bit name (undefined "
                                   "command, checksum error, parity error, "
                                   "overrun, framing error, time-out), not "
                                   "'%s'",
                                   name->c_str()));
                        return false;
                    }
                    // The names gather in one mask, so bits 1 and 3 give 0x0A, and
                    // checkExpectation then wants all of them in the same nak. Naming a bit twice
                    // changes nothing.
                    e.nakBits = static_cast<uint8_t>(e.nakBits | (1U << *bit));
                }
            } else {
                say(problem, value.Mark(), "expected true, a NAK bit name or a list of them");
                return false;
            }
        } else if (key == "status") {
            // Each entry of the list becomes an expectation of its own, so a failure can name the
            // one bit that was wrong. The continue skips the push below, since e was not filled in
            // this case. An empty list adds nothing.
            if (value.IsSequence()) {
                for (const auto& item : value) {
                    if (!problem.spend(item.Mark(), false)) return false;
                    Expectation s;
                    if (!readStatusExpectation(item, s, problem)) return false;
                    out.push_back(s);
                }
                continue;
            }
            if (!readStatusExpectation(value, e, problem)) return false;
        } else if (key == "timecode") {
            e.kind = Expectation::Kind::Timecode;
            // This copy is a handle to the same node in the document, not a copy of its contents.
            // That is why reset is used below: it points the handle at another node, while a plain
            // assignment would change the document itself, and with it every other use of an
            // aliased node.
            YAML::Node text = value;
            if (value.IsMap()) {
                if (!checkKeys(value, {"value", "tolerance"}, "timecode", problem)) return false;
                text.reset(value["value"]);
                if (!text) {
                    say(problem, value.Mark(), "expected 'value' (hh:mm:ss:ff) in timecode");
                    return false;
                }
                if (value["tolerance"]) {
                    // The upper limit is 2,592,000 frames, a whole day at 30 frames per second.
                    // The comparison goes the shorter way round the clock, so a tolerance of half
                    // a day or more already accepts any valid time code.
                    const auto tolerance = integer(value["tolerance"], "a tolerance in frames",
                                                   problem, 0, 24LL * 3600 * 30);
                    if (!tolerance) return false;
                    e.tolerance = *tolerance;
                }
            }
            const auto tc = scalar(text, "a time code hh:mm:ss:ff", problem);
            if (!tc) return false;
            // The expected time is turned into frames at the script's rate while reading, and
            // checkExpectation converts the deck's time at that same rate. The two counts can be
            // compared only because both use one fps.
            const auto frames = timecodeFrames(*tc, fps);
            if (!frames) {
                say(problem, text.Mark(),
                    format("expected a time code hh:mm:ss:ff at %d frames per "
                           "second, not '%s'",
                           fps, tc->c_str()));
                return false;
            }
            e.frames = *frames;
        } else if (key == "round_trip_ms") {
            e.kind = Expectation::Kind::RoundTrip;
            // A bare number and {under: number} mean the same. As with timecode, reset moves the
            // handle without touching the document.
            YAML::Node bound = value;
            if (value.IsMap()) {
                if (!checkKeys(value, {"under"}, "round_trip_ms", problem)) return false;
                bound.reset(value["under"]);
                if (!bound) {
                    say(problem, value.Mark(), "expected 'under' (milliseconds) in round_trip_ms");
                    return false;
                }
            }
            const auto ms = number(bound, "a bound in milliseconds", problem);
            if (!ms) return false;
            e.boundMs = *ms;
        } else if (key == "model") {
            e.kind = Expectation::Kind::Model;
            const auto text = scalar(value, "a model name", problem);
            if (!text) return false;
            e.text = *text;
        }
        out.push_back(e);
    }
    return true;
}

// Declared ahead because a repeat step holds a list of steps, so readStep and readSteps call each
// other.
bool readSteps(const YAML::Node& node, int fps, std::vector<Step>& steps, Problem& problem);

// Turns one map into a step and checks all that can be checked without the line, so mistakes are
// found before anything is sent. On failure step may be half filled and is thrown away by
// readSteps.
bool readStep(const YAML::Node& node, int fps, Step& step, Problem& problem) {
    if (!node.IsMap()) {
        say(problem, node.Mark(), "expected a step: a map with send, wait or repeat");
        return false;
    }
    // Paid before the contents are read, so that a step reached again through an alias costs as
    // much as one written out. A repeat's count does not multiply the price, since its steps are
    // read just once.
    if (!problem.spend(node.Mark(), true)) return false;
    step.line = node.Mark().line + 1;
    if (!checkKeys(node, {"name", "send", "expect", "wait", "repeat"}, "a step", problem))
        return false;
    // A key with an empty value still counts as present, so "send:" with nothing after it passes
    // this test and is then refused as not being a scalar.
    const int kinds = (node["send"] ? 1 : 0) + (node["wait"] ? 1 : 0) + (node["repeat"] ? 1 : 0);
    if (kinds != 1) {
        say(problem, node.Mark(), "expected exactly one of send, wait or repeat in a step");
        return false;
    }
    std::string label;
    if (node["send"]) {
        step.kind = Step::Kind::Send;
        const auto text = scalar(node["send"], "a command name or hex bytes after send", problem);
        if (!text) return false;
        // The command is resolved to bytes here rather than at run time, so an unknown name stops
        // the script before its first step has run.
        Message message = resolveCommand(*text, fps);
        if (!message.ok()) {
            say(problem, node["send"].Mark(), message.error);
            return false;
        }
        step.message = message.bytes;
        label = "send " + *text;
        if (node["expect"] && !readExpectations(node["expect"], fps, step.expectations, problem))
            return false;
    } else if (node["expect"]) {
        // The send case was taken above, so an expect that gets here belongs to a wait or a
        // repeat, neither of which has a reply to compare.
        say(problem, node["expect"].Mark(), "expected 'expect' only in a send step");
        return false;
    } else if (node["wait"]) {
        step.kind = Step::Kind::Wait;
        // The longest wait is 86,400,000 ms, which is 24 hours. Zero is allowed.
        const auto ms = integer(node["wait"], "a wait in milliseconds", problem, 0, 86'400'000);
        if (!ms) return false;
        step.waitMs = *ms;
        label = format("wait %lld ms", static_cast<long long>(*ms));
    } else {
        step.kind = Step::Kind::Repeat;
        const YAML::Node repeat = node["repeat"];
        // The map test has to come first, because yaml-cpp throws when a scalar is looked up by
        // key.
        if (!repeat.IsMap() || !repeat["count"] || !repeat["steps"]) {
            say(problem, repeat.Mark(), "expected repeat to be a map with count and steps");
            return false;
        }
        if (!checkKeys(repeat, {"count", "steps"}, "repeat", problem)) return false;
        // A count of 0 is accepted: the steps inside are still read and checked, but none of them
        // runs. The upper limit also keeps the cast to int below within range.
        const auto count = integer(repeat["count"], "a repeat count", problem, 0, 1'000'000);
        if (!count) return false;
        step.count = static_cast<int>(*count);
        // The depth is the number of repeats already open, so with a limit of 2 the repeats at
        // depth 0 and 1 are read and a third inside them is refused. The test must precede the
        // recursion, or an alias that contains itself would go on descending.
        if (problem.depth >= kMaxScriptNesting) {
            say(problem, repeat.Mark(),
                format("repeats nested more than %d deep (an alias that names itself?)",
                       kMaxScriptNesting));
            return false;
        }
        ++problem.depth;
        const bool read = readSteps(repeat["steps"], fps, step.steps, problem);
        // Lowered again whether or not the steps were read, so the depth measures nesting and
        // repeats that follow one another do not add up.
        --problem.depth;
        if (!read) return false;
        label = format("repeat %d", step.count);
    }
    if (node["name"]) {
        const auto name = scalar(node["name"], "a step name", problem);
        if (!name) return false;
        step.name = *name;
    } else {
        // Without a name, a step is called after what it does, for example "wait 500 ms" or
        // "repeat 3".
        step.name = label;
    }
    return true;
}

// Keeps the order of the list and stops at the first bad step. An empty list is accepted.
bool readSteps(const YAML::Node& node, int fps, std::vector<Step>& steps, Problem& problem) {
    if (!node.IsSequence()) {
        say(problem, node.Mark(), "expected a list of steps");
        return false;
    }
    for (const auto& item : node) {
        Step step;
        if (!readStep(item, fps, step, problem)) return false;
        steps.push_back(std::move(step));
    }
    return true;
}

// Walks the steps in order, one at a time, and gathers everything in m_outcome. An object serves
// one run, because the outcome is not reset, and it borrows the script, line, stop signals and
// stream, which must outlive it.
class Runner {
public:
    Runner(const Script& script, LineSession& line, StopSignals& stop, std::ostream& out)
        : m_script(script), m_line(line), m_stop(stop), m_out(out) {}

    ScriptOutcome run() {
        runSteps(m_script.steps, "");
        return m_outcome;
    }

private:
    // These three end the run early. A failed expectation is not among them, so the steps after a
    // failed one still run.
    bool halted() const {
        return m_outcome.lineLost || m_outcome.interrupted || m_outcome.outputFailed;
    }

    // Calls itself for repeats, carrying the path in prefix. Numbers start at 1 in each list, so a
    // step inside a repeat may be reported as "step 2: repeat 3 #1 > step 1: wait 500 ms".
    void runSteps(const std::vector<Step>& steps, const std::string& prefix) {
        int number = 0;
        for (const Step& step : steps) {
            ++number;
            // Tested before the stop signal, so a run that has already ended for another reason is
            // not marked as interrupted too.
            if (halted()) return;
            if (m_stop.stopRequested()) {
                m_outcome.interrupted = true;
                return;
            }
            const std::string label =
                format("%sstep %d: %s", prefix.c_str(), number, step.name.c_str());
            switch (step.kind) {
            case Step::Kind::Send: runSend(step, label); break;
            case Step::Kind::Wait: runWait(step, label); break;
            case Step::Kind::Repeat:
                // The repeat records no result of its own; its inner steps do, once for each
                // round. The halted test in the loop condition skips the rounds that remain once
                // the run has ended.
                for (int i = 1; i <= step.count && !halted(); ++i)
                    runSteps(step.steps, format("%s #%d > ", label.c_str(), i));
                break;
            }
        }
    }

    void record(StepResult result) {
        m_out << (result.passed ? "PASS " : "FAIL ") << result.name;
        if (!result.message.empty()) m_out << " - " << result.message;
        // Flushing after each line shows progress while the script runs, and brings out a write
        // error at this step instead of much later.
        m_out << '\n' << std::flush;
        // A stream that has failed stays failed, so the flag makes sure that the first error is
        // the one kept. It also makes halted true, which ends the run before the next step.
        if (!m_out && !m_outcome.outputFailed) {
            m_outcome.outputFailed = true;
            m_outcome.outputError = errno;
        }
        // Memory stays flat however long a repeat runs: past the first
        // results only failures are kept, and past twice that none.
        const size_t kept = m_outcome.results.size();
        // With a limit of 100, the first 100 results are kept whatever they are, then failures
        // until the list holds 200. The result is moved only in this branch, so the other one can
        // still read it.
        if (kept < kKeptStepResults || (!result.passed && kept < 2 * kKeptStepResults))
            m_outcome.results.push_back(std::move(result));
        else {
            // These sums stand in for the dropped results, so that the totals in ScriptOutcome
            // still cover every recorded step.
            ++m_outcome.resultsLeftOut;
            m_outcome.failuresLeftOut += result.passed ? 0 : 1;
            m_outcome.secondsLeftOut += result.seconds;
        }
    }

    void runWait(const Step& step, const std::string& label) {
        const auto start = std::chrono::steady_clock::now();
        const bool whole = m_stop.wait(step.waitMs);
        StepResult result{label, whole, whole ? "" : "interrupted", seconds(start)};
        // A wait that was cut short is recorded as a failed step and also marks the run, so the
        // report shows both where it stopped and why.
        if (!whole) m_outcome.interrupted = true;
        record(std::move(result));
    }

    // Sends the message, compares the exchange with all expectations and records a single result.
    // A step without expectations still fails when the line is gone or the write failed.
    void runSend(const Step& step, const std::string& label) {
        const auto start = std::chrono::steady_clock::now();
        const Exchange exchange = m_line.exchange(step.message, LineSession::kOriginScript);
        // The time is taken here, before the expectations are checked, so it covers the exchange
        // alone.
        StepResult result{label, true, "", seconds(start)};
        std::string failures;
        if (exchange.loss.gone) {
            m_outcome.lineLost = true;
            failures = outcomeWord(Outcome::LineLost);
        } else if (exchange.writeFailed) {
            failures = outcomeWord(Outcome::WriteFailed);
        }
        // Checking goes on after a mismatch, so one message lists all the reasons, separated by ";
        // ". This also holds after a lost line, where unmet expectations are added behind the
        // first reason.
        for (const Expectation& e : step.expectations) {
            const std::string why = checkExpectation(e, exchange, m_script.fps);
            if (why.empty()) continue;
            if (!failures.empty()) failures += "; ";
            failures += why;
        }
        result.passed = failures.empty();
        // A pass shows the outcome, with the decoded text in brackets if there is one. A failure
        // shows the reasons and then the bytes both ways. The temporary strings behind c_str live
        // until the end of the full statement, so the pointers hold while format reads them.
        result.message =
            result.passed
                ? format("%s %s%s%s", exchange.record.outcome.c_str(),
                         exchange.record.decoded.empty() ? "" : "(",
                         exchange.record.decoded.c_str(),
                         exchange.record.decoded.empty() ? "" : ")")
                : failures + format(" [sent %s, reply %s]", spacedHex(exchange.record.sent).c_str(),
                                    exchange.record.reply.empty()
                                        ? "none"
                                        : spacedHex(exchange.record.reply).c_str());
        record(std::move(result));
    }

    // The steady clock is used because a change of the system time during a step cannot bend the
    // result.
    static double seconds(std::chrono::steady_clock::time_point start) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    const Script& m_script;
    LineSession& m_line;
    StopSignals& m_stop;
    std::ostream& m_out;
    ScriptOutcome m_outcome;
};

} // namespace

// A run that ended early does not pass even if no step failed, for instance when a signal came
// between two steps. A script with no steps passes.
bool ScriptOutcome::passed() const {
    return !lineLost && !interrupted && !outputFailed && stepsFailed() == 0;
}

// Counts the recorded send and wait steps, once per round inside a repeat. Repeats themselves and
// steps that were not reached are not included.
int64_t ScriptOutcome::stepsRun() const {
    return static_cast<int64_t>(results.size()) + resultsLeftOut;
}

int64_t ScriptOutcome::stepsFailed() const {
    int64_t failed = failuresLeftOut;
    for (const auto& result : results)
        failed += result.passed ? 0 : 1;
    return failed;
}

// The sum of the times of the steps, not the time from start to end of the run, so what passes
// between steps is left out.
double ScriptOutcome::seconds() const {
    double total = secondsLeftOut;
    for (const auto& result : results)
        total += result.seconds;
    return total;
}

namespace {

// Checks the top level and hands the list of steps to readSteps. Malformed YAML throws out of here
// and is caught in parseScript; other mistakes come back through error with their place in the
// file.
std::optional<Script> readScript(const std::string& text, const std::string& file,
                                 std::string& error) {
    const YAML::Node root = YAML::Load(text);
    Problem problem;
    Script script;
    // Captures by reference, so it formats whatever problem was said last. The nullopt it returns
    // converts to the function's own return type.
    auto fail = [&] {
        error = format("%s: %s", where(file, problem.mark).c_str(), problem.what.c_str());
        return std::nullopt;
    };
    // An empty file loads as a null node and is refused here too.
    if (!root.IsMap()) {
        say(problem, root.Mark(), "expected a map with 'steps' (and optionally name, fps)");
        return fail();
    }
    if (!checkKeys(root, {"name", "fps", "steps"}, "the script", problem)) return fail();
    if (root["name"]) {
        const auto name = scalar(root["name"], "a script name", problem);
        if (!name) return fail();
        script.name = *name;
    }
    // Must be read before the steps, because commands and time codes are resolved at this rate.
    // Without the key the default in Script stays.
    if (root["fps"]) {
        // The range is wider than the two allowed values: 24 passes here and is refused by the
        // next test, while 0 or 2000 is refused at once.
        const auto fps = integer(root["fps"], "frames per second (25 or 30)", problem, 1, 1000);
        if (!fps) return fail();
        if (*fps != 25 && *fps != 30) {
            say(problem, root["fps"].Mark(),
                format("expected frames per second (25 or 30), not '%s'",
                       root["fps"].Scalar().c_str()));
            return fail();
        }
        script.fps = static_cast<int>(*fps);
    }
    if (!root["steps"]) {
        say(problem, root.Mark(), "expected 'steps': a list of steps");
        return fail();
    }
    if (!readSteps(root["steps"], script.fps, script.steps, problem)) return fail();
    // The name ends up in the JUnit report, so the file name takes its place when the name is
    // missing or empty.
    if (script.name.empty()) script.name = file;
    return script;
}

} // namespace

// Turns yaml-cpp's exceptions, from parsing or from later use of the nodes, into the same kind of
// error text as the other mistakes. Exceptions of other types pass through.
std::optional<Script> parseScript(const std::string& text, const std::string& file,
                                  std::string& error) {
    try {
        return readScript(text, file, error);
    } catch (const YAML::Exception& e) {
        error = format("%s: %s", where(file, e.mark).c_str(), e.msg.c_str());
        return std::nullopt;
    }
}

std::optional<Script> loadScript(const std::string& file, std::string& error) {
    // Non-blocking, so that a FIFO with no writer cannot hold the open.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        error = format("%s: cannot read the script: %s", file.c_str(), std::strerror(errno));
        return std::nullopt;
    }
    // Closes the descriptor for the ways out below that end in an error. The reason is formatted
    // before the call, so strerror still sees the errno of the failed operation and not one left
    // by close.
    auto refuse = [&](const std::string& why) -> std::optional<Script> {
        ::close(fd);
        error = format("%s: %s", file.c_str(), why.c_str());
        return std::nullopt;
    };
    struct stat info {};
    // Asks about the open descriptor and not the path, so the file that is checked is the very one
    // that is read, even if the path is replaced meanwhile.
    if (::fstat(fd, &info) != 0)
        return refuse(format("cannot read the script: %s", std::strerror(errno)));
    if (S_ISDIR(info.st_mode)) return refuse("is a directory, not a script");
    // A FIFO gets this far because the open does not block, and is turned away here before any
    // read.
    if (!S_ISREG(info.st_mode))
        return refuse("is not a regular file (a device, a FIFO or a socket is not read)");
    if (info.st_size > static_cast<off_t>(kMaxScriptFileBytes))
        return refuse(format("the script is %lld bytes; at most %zu are read",
                             static_cast<long long>(info.st_size), kMaxScriptFileBytes));
    // The size is checked again while reading: a file may grow meanwhile.
    std::string text;
    std::array<char, 65536> chunk{};
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        // A signal that interrupts the read is not an error, so the same read is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return refuse(format("cannot read the script: %s", std::strerror(errno)));
        if (n == 0) break;
        // Tested before the append, so text does not grow past the limit. A file of exactly
        // kMaxScriptFileBytes bytes is accepted.
        if (text.size() + static_cast<size_t>(n) > kMaxScriptFileBytes)
            return refuse(format("the script is over %zu bytes", kMaxScriptFileBytes));
        text.append(chunk.data(), static_cast<size_t>(n));
    }
    ::close(fd);
    return parseScript(text, file, error);
}

// Returns an empty string when the expectation is met and otherwise the reason, which runSend
// joins into its message. It reads the exchange and changes nothing, so the order of the checks
// does not affect their results.
std::string checkExpectation(const Expectation& e, const Exchange& exchange, int fps) {
    const std::string& outcome = exchange.record.outcome;
    switch (e.kind) {
    case Expectation::Kind::Outcome:
        if (outcome == e.text) return {};
        return format("expected %s, got %s", e.text.c_str(), outcome.c_str());
    case Expectation::Kind::ReplyKind: {
        // A reply that did not arrive complete has no kind to report, so the outcome word takes
        // its place and shows up in the message.
        const std::string kind =
            exchange.reply.outcome == ReplyOutcome::Complete ? replyKindText(exchange) : outcome;
        if (kind == e.text) return {};
        return format("expected a %s reply, got %s", e.text.c_str(), kind.c_str());
    }
    case Expectation::Kind::NakBits: {
        if (!exchange.isNak) return format("expected nak, got %s", outcome.c_str());
        // All wanted bits must be present, and others may be set as well. Wanting 0x0A, a nak with
        // 0x0B passes and one with 0x08 does not. An empty mask accepts any nak.
        if ((exchange.nakBits & e.nakBits) == e.nakBits) return {};
        std::string want;
        for (const auto& name : nakBitNames(e.nakBits))
            want += (want.empty() ? "" : ", ") + name;
        std::string got;
        for (const auto& name : nakBitNames(exchange.nakBits))
            got += (got.empty() ? "" : ", ") + name;
        return format("expected nak with %s, got nak with %s", want.c_str(),
                      got.empty() ? "no error bits" : got.c_str());
    }
    case Expectation::Kind::StatusBit: {
        const auto* status = std::get_if<StatusReport>(&exchange.report);
        const std::string name = statusBitName(e.byte, e.bit);
        // The report covers count bytes from start: with start 2 and count 4 these are bytes 2 to
        // 5, and byte 5 sits at index 3. The range must be tested before indexing. A byte that was
        // not reported fails the expectation even when the bit was expected to be clear.
        if (status == nullptr || e.byte < status->start || e.byte >= status->start + status->count)
            return format("expected status data with byte %d (%s), got %s", e.byte, name.c_str(),
                          outcome.c_str());
        const bool set =
            (status->bytes[static_cast<size_t>(e.byte - status->start)] & (1U << e.bit)) != 0;
        if (set == e.set) return {};
        return format("expected %s %s, it is %s", name.c_str(), e.set ? "set" : "clear",
                      set ? "set" : "clear");
    }
    case Expectation::Kind::Timecode: {
        const auto* time = std::get_if<TimecodeReport>(&exchange.report);
        if (time == nullptr) return format("expected time data, got %s", outcome.c_str());
        const auto frames = timecodeFrames(time->text, fps);
        if (!frames)
            return format("the deck's time code %s is not valid at %d fps", time->text.c_str(),
                          fps);
        const int64_t day = int64_t{24} * 3600 * fps;
        // Measures the shorter way round the clock, so times on both sides of midnight are close.
        // At 25 fps a day has 2,160,000 frames: expecting frame 2,159,999 and getting frame 1
        // gives -2,159,998, then 2 after adding a day, and 2 is less than the 2,159,998 the other
        // way.
        int64_t off = (*frames - e.frames) % day;
        if (off < 0) off += day;
        off = std::min(off, day - off);
        if (off <= e.tolerance) return {};
        return format("expected time code within %lld frames of the expected, got %s (%lld "
                      "frames off)",
                      static_cast<long long>(e.tolerance), time->text.c_str(),
                      static_cast<long long>(off));
    }
    case Expectation::Kind::RoundTrip: {
        const double ms = static_cast<double>(exchange.record.roundTripUs) / 1000.0;
        // The bound itself is already too slow, since the test is strictly less. An incomplete
        // reply fails however quickly the exchange ended.
        if (exchange.reply.outcome == ReplyOutcome::Complete && ms < e.boundMs) return {};
        return format("expected a round trip under %.3f ms, got %.3f ms (%s)", e.boundMs, ms,
                      outcome.c_str());
    }
    case Expectation::Kind::Model: {
        const auto* model = std::get_if<ModelReport>(&exchange.report);
        // Both names go through lowered, so a difference in letter case does not matter.
        if (model != nullptr && lowered(model->text) == lowered(e.text)) return {};
        return format("expected model %s, got %s", e.text.c_str(),
                      model != nullptr ? model->text.c_str() : outcome.c_str());
    }
    }
    return {};
}

ScriptOutcome runScript(const Script& script, LineSession& line, StopSignals& stop,
                        std::ostream& out) {
    return Runner(script, line, stop, out).run();
}

// Writes one suite for the script with one test case per kept result. A failed step counts as a
// failure, while a run that ended early counts as a single error.
std::string junitXml(const Script& script, const ScriptOutcome& outcome) {
    const bool halted = outcome.lineLost || outcome.interrupted || outcome.outputFailed;
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // The totals cover all recorded steps, so after a long repeat they can exceed the number of
    // test cases listed below. The steps_not_listed property gives the difference.
    xml << format("<testsuites tests=\"%lld\" failures=\"%lld\" time=\"%.3f\">\n",
                  static_cast<long long>(outcome.stepsRun()),
                  static_cast<long long>(outcome.stepsFailed()), outcome.seconds());
    xml << format("  <testsuite name=\"%s\" tests=\"%lld\" failures=\"%lld\" errors=\"%d\" "
                  "time=\"%.3f\">\n",
                  xmlEscaped(script.name).c_str(), static_cast<long long>(outcome.stepsRun()),
                  static_cast<long long>(outcome.stepsFailed()), halted ? 1 : 0, outcome.seconds());
    if (outcome.resultsLeftOut > 0)
        xml << format("    <properties>\n      <property name=\"steps_not_listed\" "
                      "value=\"%lld\"/>\n    </properties>\n",
                      static_cast<long long>(outcome.resultsLeftOut));
    for (const auto& result : outcome.results) {
        // Names and messages come from the script and the deck, so they are escaped before they go
        // into attributes and text.
        xml << format("    <testcase classname=\"%s\" name=\"%s\" time=\"%.3f\"",
                      xmlEscaped(script.name).c_str(), xmlEscaped(result.name).c_str(),
                      result.seconds);
        if (result.passed) {
            xml << "/>\n";
        } else {
            xml << format(">\n      <failure message=\"%s\">%s</failure>\n    </testcase>\n",
                          xmlEscaped(result.message).c_str(), xmlEscaped(result.message).c_str());
        }
    }
    // Adds one more test case to carry the error, since the kept steps alone might all have
    // passed. It is not part of the tests count. If several reasons are set, a lost line is named
    // first, then an interruption.
    if (halted) {
        xml << format("    <testcase classname=\"%s\" name=\"the run\" time=\"0\">\n"
                      "      <error message=\"%s\"/>\n    </testcase>\n",
                      xmlEscaped(script.name).c_str(),
                      outcome.lineLost      ? "the line was lost"
                      : outcome.interrupted ? "interrupted by a signal"
                                            : "the output could not be written");
    }
    xml << "  </testsuite>\n</testsuites>\n";
    return xml.str();
}

} // namespace deckhand::cli
