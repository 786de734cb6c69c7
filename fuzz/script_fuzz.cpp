// SPDX-License-Identifier: MIT
// Fuzzes the acceptance-script loader: YAML text in, steps or an error out, limits kept.
#include "cli/script.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void violated(const char* rule) {
    std::fprintf(stderr, "script rule broken: %s\n", rule);
    std::abort();
}

void check(bool holds, const char* rule) {
    if (!holds) violated(rule);
}

// Steps named, each step inside a repeat once; false past `left`.
bool countSteps(const std::vector<deckhand::cli::Step>& steps, int64_t& left) {
    for (const auto& step : steps) {
        if (--left < 0) return false;
        if (step.kind == deckhand::cli::Step::Kind::Repeat && !countSteps(step.steps, left))
            return false;
    }
    return true;
}

int depth(const std::vector<deckhand::cli::Step>& steps) {
    int most = 0;
    for (const auto& step : steps)
        if (step.kind == deckhand::cli::Step::Kind::Repeat)
            most = std::max(most, 1 + depth(step.steps));
    return most;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The loader reads no more than this from a file.
    if (size > deckhand::cli::kMaxScriptFileBytes) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto script = deckhand::cli::parseScript(text, "fuzz.yaml", error);
    if (!script) {
        check(!error.empty(), "a refused script says why");
        check(error.rfind("fuzz.yaml", 0) == 0, "the error names the file");
        return 0;
    }
    check(error.empty(), "a loaded script has no error");
    check(script->fps == 25 || script->fps == 30, "fps is 25 or 30");
    int64_t left = deckhand::cli::kMaxScriptSteps;
    check(countSteps(script->steps, left), "no more steps than the limit");
    check(depth(script->steps) <= deckhand::cli::kMaxScriptNesting,
          "repeats nest within the limit");
    for (const auto& step : script->steps) {
        if (step.kind == deckhand::cli::Step::Kind::Send)
            check(!step.message.empty(), "a send step has bytes");
        if (step.kind == deckhand::cli::Step::Kind::Wait)
            check(step.waitMs >= 0 && step.waitMs <= 86'400'000, "a wait is within a day");
        for (const auto& e : step.expectations)
            if (e.kind == deckhand::cli::Expectation::Kind::RoundTrip)
                check(e.boundMs > 0 && e.boundMs <= deckhand::cli::kMaxScriptBoundMs,
                      "a round trip bound is finite and positive");
    }
    return 0;
}
