// SPDX-License-Identifier: MIT
// Reading a send step's 'expect': one reader per key, in a table.
#include "app/exchange_record.h"
#include "cli/script_nodes.h"

#include "protocol/format.h"

#include <array>

namespace deckhand::cli::script_nodes {

namespace {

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
    e.set = true;
    if (node["set"]) {
        const auto set = boolean(node["set"], "'set'", problem);
        if (!set) return false;
        e.set = *set;
    }
    return true;
}

// Each reader takes one key's value and adds what it expects to `out`.
using KeyReader = bool (*)(const YAML::Node& value, int fps, std::vector<Expectation>& out,
                           Problem& problem);

bool readOutcome(const YAML::Node& value, int /*fps*/, std::vector<Expectation>& out,
                 Problem& problem) {
    const auto text = scalar(value, "an outcome", problem);
    if (!text) return false;
    Expectation e;
    e.kind = Expectation::Kind::Outcome;
    e.text = normalKind(*text);
    if (!isOutcome(e.text)) {
        say(problem, value.Mark(),
            format("expected an outcome (ack, nak, reply, no reply, "
                   "short reply, bad checksum, unexpected "
                   "reply), not '%s'",
                   text->c_str()));
        return false;
    }
    out.push_back(e);
    return true;
}

bool readReplyKind(const YAML::Node& value, int /*fps*/, std::vector<Expectation>& out,
                   Problem& problem) {
    const auto text = scalar(value, "a reply kind", problem);
    if (!text) return false;
    Expectation e;
    e.kind = Expectation::Kind::ReplyKind;
    e.text = normalKind(*text);
    if (!isReplyKind(e.text) && e.text != outcomeWord(Outcome::Ack) &&
        e.text != outcomeWord(Outcome::Nak)) {
        say(problem, value.Mark(),
            format("expected a reply kind (ack, nak, device type, "
                   "time data, status data, other), not '%s'",
                   text->c_str()));
        return false;
    }
    out.push_back(e);
    return true;
}

// true (any NAK), one NAK bit name, or a list of them.
bool readNakBits(const YAML::Node& value, int /*fps*/, std::vector<Expectation>& out,
                 Problem& problem) {
    Expectation e;
    e.kind = Expectation::Kind::NakBits;
    if (value.IsScalar()) {
        bool any = false;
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
            e.nakBits = static_cast<uint8_t>(1U << *bit);
        }
    } else if (value.IsSequence()) {
        for (const auto& item : value) {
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
            e.nakBits = static_cast<uint8_t>(e.nakBits | (1U << *bit));
        }
    } else {
        say(problem, value.Mark(), "expected true, a NAK bit name or a list of them");
        return false;
    }
    out.push_back(e);
    return true;
}

// One status bit, or a list of them (each one expectation).
bool readStatus(const YAML::Node& value, int /*fps*/, std::vector<Expectation>& out,
                Problem& problem) {
    if (value.IsSequence()) {
        for (const auto& item : value) {
            if (!problem.spend(item.Mark(), false)) return false;
            Expectation s;
            if (!readStatusExpectation(item, s, problem)) return false;
            out.push_back(s);
        }
        return true;
    }
    Expectation e;
    if (!readStatusExpectation(value, e, problem)) return false;
    out.push_back(e);
    return true;
}

// hh:mm:ss:ff, or {value: hh:mm:ss:ff, tolerance: FRAMES}.
bool readTimecode(const YAML::Node& value, int fps, std::vector<Expectation>& out,
                  Problem& problem) {
    Expectation e;
    e.kind = Expectation::Kind::Timecode;
    YAML::Node text = value;
    if (value.IsMap()) {
        if (!checkKeys(value, {"value", "tolerance"}, "timecode", problem)) return false;
        text.reset(value["value"]);
        if (!text) {
            say(problem, value.Mark(), "expected 'value' (hh:mm:ss:ff) in timecode");
            return false;
        }
        if (value["tolerance"]) {
            const auto tolerance =
                integer(value["tolerance"], "a tolerance in frames", problem, 0, 24LL * 3600 * 30);
            if (!tolerance) return false;
            e.tolerance = *tolerance;
        }
    }
    const auto tc = scalar(text, "a time code hh:mm:ss:ff", problem);
    if (!tc) return false;
    const auto frames = timecodeFrames(*tc, fps);
    if (!frames) {
        say(problem, text.Mark(),
            format("expected a time code hh:mm:ss:ff at %d frames per "
                   "second, not '%s'",
                   fps, tc->c_str()));
        return false;
    }
    e.frames = *frames;
    out.push_back(e);
    return true;
}

// MS, or {under: MS}.
bool readRoundTrip(const YAML::Node& value, int /*fps*/, std::vector<Expectation>& out,
                   Problem& problem) {
    Expectation e;
    e.kind = Expectation::Kind::RoundTrip;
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
    out.push_back(e);
    return true;
}

bool readModel(const YAML::Node& value, int /*fps*/, std::vector<Expectation>& out,
               Problem& problem) {
    const auto text = scalar(value, "a model name", problem);
    if (!text) return false;
    Expectation e;
    e.kind = Expectation::Kind::Model;
    e.text = *text;
    out.push_back(e);
    return true;
}

struct KeyRow {
    const char* key;
    KeyReader read;
};

// In the order the error for an unknown key lists them.
constexpr std::array kKeyRows{
    KeyRow{"outcome", readOutcome},   KeyRow{"nak", readNakBits},
    KeyRow{"kind", readReplyKind},    KeyRow{"status", readStatus},
    KeyRow{"timecode", readTimecode}, KeyRow{"round_trip_ms", readRoundTrip},
    KeyRow{"model", readModel},
};

constexpr std::array<const char*, kKeyRows.size()> keyNames() {
    std::array<const char*, kKeyRows.size()> names{};
    for (size_t i = 0; i < kKeyRows.size(); ++i)
        names[i] = kKeyRows[i].key;
    return names;
}

constexpr auto kKeyNames = keyNames();

// 'expect: ack' and the like: an outcome or a reply kind on its own.
bool readExpectationText(const YAML::Node& node, std::vector<Expectation>& out, Problem& problem) {
    if (!problem.spend(node.Mark(), false)) return false;
    const auto scalarText = scalar(node, "an outcome", problem);
    if (!scalarText) return false;
    const std::string text = normalKind(*scalarText);
    Expectation e;
    e.text = text;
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

} // namespace

bool readExpectations(const YAML::Node& node, int fps, std::vector<Expectation>& out,
                      Problem& problem) {
    if (node.IsScalar()) return readExpectationText(node, out, problem);
    if (!node.IsMap()) {
        say(problem, node.Mark(), "expected 'expect' to be an outcome or a map of expectations");
        return false;
    }
    if (!checkKeys(node, kKeyNames, "expect", problem)) return false;
    for (const auto& entry : node) {
        const std::string key = entry.first.Scalar();
        const YAML::Node& value = entry.second;
        if (!problem.spend(value.Mark(), false)) return false;
        for (const KeyRow& row : kKeyRows)
            if (key == row.key && !row.read(value, fps, out, problem)) return false;
    }
    return true;
}

} // namespace deckhand::cli::script_nodes
