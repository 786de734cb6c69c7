// SPDX-License-Identifier: MIT
// Reading a script's YAML nodes: typed scalars, known keys, errors with their place, the budget.
#include "cli/script_nodes.h"
#include "app/exchange_record.h"

#include "protocol/format.h"

#include <algorithm>
#include <cmath>

namespace deckhand::cli::script_nodes {

bool Problem::spend(const YAML::Mark& at, bool step) {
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

bool Problem::spendText(const YAML::Mark& at, size_t size) {
    bytesLeft -= static_cast<int64_t>(size);
    if (bytesLeft >= 0) return true;
    mark = at;
    what = format("too much text: the names and values read may come to at most %lld "
                  "bytes, counting each use of an alias",
                  static_cast<long long>(kMaxScriptTextBytes));
    return false;
}

std::string where(const std::string& file, const YAML::Mark& mark) {
    if (mark.line < 0) return file;
    return format("%s:%d:%d", file.c_str(), mark.line + 1, mark.column + 1);
}

std::string normalKind(std::string text) {
    text = lowered(text);
    for (char& c : text)
        if (c == '-' || c == '_') c = ' ';
    return text;
}

bool isOutcome(const std::string& text) {
    return outcomeNamed(text).value_or(Outcome::Cancelled) != Outcome::Cancelled;
}

bool isReplyKind(const std::string& text) {
    return text == "device type" || text == "time data" || text == "status data" || text == "other";
}

void say(Problem& problem, const YAML::Mark& mark, std::string what) {
    problem.mark = mark;
    problem.what = std::move(what);
}

std::optional<std::string> scalar(const YAML::Node& node, const char* what, Problem& problem) {
    if (!node.IsScalar()) {
        say(problem, node.Mark(), format("expected %s", what));
        return std::nullopt;
    }
    if (!problem.spendText(node.Mark(), node.Scalar().size())) return std::nullopt;
    return node.Scalar();
}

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
    if (!YAML::convert<double>::decode(node, value) || !std::isfinite(value) || value <= 0 ||
        value > kMaxScriptBoundMs) {
        say(problem, node.Mark(),
            format("expected %s (a positive number up to %.0f), not '%s'", what, kMaxScriptBoundMs,
                   text->c_str()));
        return std::nullopt;
    }
    return value;
}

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

bool checkKeys(const YAML::Node& map, std::span<const char* const> keys, const char* what,
               Problem& problem) {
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

bool checkKeys(const YAML::Node& map, std::initializer_list<const char*> keys, const char* what,
               Problem& problem) {
    return checkKeys(map, std::span<const char* const>(keys.begin(), keys.size()), what, problem);
}

} // namespace deckhand::cli::script_nodes
