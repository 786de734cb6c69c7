// SPDX-License-Identifier: MIT
// Reading an acceptance script: the file with its limits, the script's keys and its steps.
#include "cli/script.h"
#include "cli/script_nodes.h"

#include "protocol/format.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace deckhand::cli {

using namespace script_nodes;

namespace {

bool readSteps(const YAML::Node& node, int fps, std::vector<Step>& steps, Problem& problem);

bool readStep(const YAML::Node& node, int fps, Step& step, Problem& problem) {
    if (!node.IsMap()) {
        say(problem, node.Mark(), "expected a step: a map with send, wait or repeat");
        return false;
    }
    if (!problem.spend(node.Mark(), true)) return false;
    step.line = node.Mark().line + 1;
    if (!checkKeys(node, {"name", "send", "expect", "wait", "repeat"}, "a step", problem))
        return false;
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
        say(problem, node["expect"].Mark(), "expected 'expect' only in a send step");
        return false;
    } else if (node["wait"]) {
        step.kind = Step::Kind::Wait;
        const auto ms = integer(node["wait"], "a wait in milliseconds", problem, 0, 86'400'000);
        if (!ms) return false;
        step.waitMs = *ms;
        label = format("wait %lld ms", static_cast<long long>(*ms));
    } else {
        step.kind = Step::Kind::Repeat;
        const YAML::Node repeat = node["repeat"];
        if (!repeat.IsMap() || !repeat["count"] || !repeat["steps"]) {
            say(problem, repeat.Mark(), "expected repeat to be a map with count and steps");
            return false;
        }
        if (!checkKeys(repeat, {"count", "steps"}, "repeat", problem)) return false;
        const auto count = integer(repeat["count"], "a repeat count", problem, 0, 1'000'000);
        if (!count) return false;
        step.count = static_cast<int>(*count);
        if (problem.depth >= kMaxScriptNesting) {
            say(problem, repeat.Mark(),
                format("repeats nested more than %d deep (an alias that names itself?)",
                       kMaxScriptNesting));
            return false;
        }
        ++problem.depth;
        const bool read = readSteps(repeat["steps"], fps, step.steps, problem);
        --problem.depth;
        if (!read) return false;
        label = format("repeat %d", step.count);
    }
    if (node["name"]) {
        const auto name = scalar(node["name"], "a step name", problem);
        if (!name) return false;
        step.name = *name;
    } else {
        step.name = label;
    }
    return true;
}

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

std::optional<Script> readScript(const std::string& text, const std::string& file,
                                 std::string& error) {
    const YAML::Node root = YAML::Load(text);
    Problem problem;
    Script script;
    auto fail = [&] {
        error = format("%s: %s", where(file, problem.mark).c_str(), problem.what.c_str());
        return std::nullopt;
    };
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
    if (root["fps"]) {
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
    if (script.name.empty()) script.name = file;
    return script;
}

} // namespace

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
    auto refuse = [&](const std::string& why) -> std::optional<Script> {
        ::close(fd);
        error = format("%s: %s", file.c_str(), why.c_str());
        return std::nullopt;
    };
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return refuse(format("cannot read the script: %s", std::strerror(errno)));
    if (S_ISDIR(info.st_mode)) return refuse("is a directory, not a script");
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
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return refuse(format("cannot read the script: %s", std::strerror(errno)));
        if (n == 0) break;
        if (text.size() + static_cast<size_t>(n) > kMaxScriptFileBytes)
            return refuse(format("the script is over %zu bytes", kMaxScriptFileBytes));
        text.append(chunk.data(), static_cast<size_t>(n));
    }
    ::close(fd);
    return parseScript(text, file, error);
}

} // namespace deckhand::cli
