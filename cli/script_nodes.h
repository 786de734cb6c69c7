// SPDX-License-Identifier: MIT
// Reading a script's YAML nodes: typed scalars, known keys, errors with their place, the budget.
#pragma once

#include "cli/script.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>
#include <yaml-cpp/yaml.h>

namespace deckhand::cli::script_nodes {

// A script error found while reading nodes: where it is and what was expected.
// It also carries what is left of the reading's budget: aliases let a small
// file name the same nodes again and again, and every use is paid for.
struct Problem {
    YAML::Mark mark;
    std::string what;
    int64_t stepsLeft = kMaxScriptSteps;
    int64_t itemsLeft = kMaxScriptItems;
    int64_t bytesLeft = kMaxScriptTextBytes;
    int depth = 0; // repeats open around the step being read

    // Pays for one step (or one other item) at `at`; false, with the
    // problem said, once the budget is spent.
    bool spend(const YAML::Mark& at, bool step);
    bool spendText(const YAML::Mark& at, size_t size);
};

// "FILE:LINE:COLUMN", or FILE alone when the mark has no place.
std::string where(const std::string& file, const YAML::Mark& mark);
void say(Problem& problem, const YAML::Mark& mark, std::string what);

// An outcome or reply kind in lower case with spaces ("no-reply" -> "no reply").
std::string normalKind(std::string text);
bool isOutcome(const std::string& text);
bool isReplyKind(const std::string& text);

std::optional<std::string> scalar(const YAML::Node& node, const char* what, Problem& problem);
std::optional<int64_t> integer(const YAML::Node& node, const char* what, Problem& problem,
                               int64_t low, int64_t high);
// A positive number up to kMaxScriptBoundMs.
std::optional<double> number(const YAML::Node& node, const char* what, Problem& problem);
std::optional<bool> boolean(const YAML::Node& node, const char* what, Problem& problem);

// Every key of `map` is one of `keys`, and none comes twice (YAML would
// silently keep only one of them).
bool checkKeys(const YAML::Node& map, std::span<const char* const> keys, const char* what,
               Problem& problem);
bool checkKeys(const YAML::Node& map, std::initializer_list<const char*> keys, const char* what,
               Problem& problem);

// A send step's 'expect': one outcome or reply kind, or a map of expectations.
bool readExpectations(const YAML::Node& node, int fps, std::vector<Expectation>& out,
                      Problem& problem);

} // namespace deckhand::cli::script_nodes
