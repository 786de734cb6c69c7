// SPDX-License-Identifier: MIT
// deckhand-cli: drive a deck over a 9-pin serial line from the command line.
#include "cli/command_tree.h"
#include "cli/emulated_deck.h"
#include "cli/line_session.h"
#include "cli/lookup.h"
#include "cli/output.h"
#include "cli/subcommands.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace deckhand::cli {
namespace {

// The port to use: the one typed, or the emulated deck's with --emulate
// (started into `deck`). An exit code when neither can be had.
std::optional<int> choosePort(Command& command, bool emulate, std::optional<EmulatedDeck>& deck) {
    std::string& port = command.port();
    if (!port.empty() && port != "-") {
        if (!emulate) return std::nullopt;
        printUsageError("give either PORT or --emulate (with PORT omitted or -), not both");
        return kExitUsage;
    }
    if (!emulate) {
        printUsageError("PORT is required (or use --emulate)\nRun with --help for more "
                        "information.");
        return kExitUsage;
    }
    deck.emplace();
    if (const int rc = deck->start(); rc != 0) {
        std::cerr << "deckhand-cli: cannot start the emulated deck: " << std::strerror(-rc) << '\n';
        return kExitLineUnusable;
    }
    port = deck->path();
    return std::nullopt;
}

// Opens the line, runs the command on it and closes it again.
int runOnLine(Command& command, bool emulate, StopSignals& stop) {
    std::optional<EmulatedDeck> deck;
    if (const std::optional<int> exit = choosePort(command, emulate, deck)) return *exit;
    const std::string& port = command.port();
    LineSession line(port);
    line.setStopSignals(&stop);
    std::string reason;
    if (!line.open(reason)) {
        std::cerr << "deckhand-cli: cannot use " << port << ": " << reason << '\n';
        return kExitLineUnusable;
    }
    const int exit = command.run(&line, stop);
    const std::string closeProblem = line.close();
    if (!closeProblem.empty())
        std::cerr << "deckhand-cli: closing " << port << ": " << closeProblem << '\n';
    // What was printed must have reached its reader.
    if (stdoutFailureReported() || !stdoutWritten()) return reportStdoutFailure();
    return exit;
}

// A word the command line does not know, where CLI11 would only say that
// something required is missing (a subcommand, or a subcommand's PORT): an
// option is named as an unknown option, a word before any subcommand as an
// unknown subcommand.
std::optional<int> reportUnknownWord(const CLI::App& app, const CLI::ParseError& e) {
    if (dynamic_cast<const CLI::RequiredError*>(&e) == nullptr) return std::nullopt;
    const std::vector<std::string> rest = app.remaining(true);
    if (rest.empty()) return std::nullopt;
    const std::string& word = rest.front();
    if (word.size() > 1 && word[0] == '-')
        printUsageError("unknown option '" + word + "'\nRun with --help for more information.");
    else if (app.get_subcommands().empty())
        printUsageError("unknown subcommand '" + word +
                        "'\nRun with --help for the list of subcommands.");
    else
        return std::nullopt;
    return kExitUsage;
}

int run(int argc, char** argv) {
    StopSignals stop;
    // Before any thread starts, so the emulated deck's thread inherits the mask.
    if (!stop.install())
        std::cerr << "deckhand-cli: cannot watch for SIGINT, SIGTERM, SIGHUP and SIGQUIT\n";

    keepCommandLine(argc, argv);
    CommandTree tree;
    CLI::App& app = tree.app;
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (const std::optional<int> exit = reportUnknownWord(app, e)) return *exit;
        const int code = app.exit(e);
        return code == 0 ? kExitPassed : kExitUsage;
    }
    for (auto& [sub, command] : tree.commands) {
        if (!sub->parsed()) continue;
        if (const std::optional<int> exit = command->prepare(tree.emulate)) return *exit;
        if (command->usesLine()) return runOnLine(*command, tree.emulate, stop);
        return command->run(nullptr, stop);
    }
    return kExitUsage; // not reached: CLI11 requires one subcommand
}

} // namespace
} // namespace deckhand::cli

int main(int argc, char** argv) {
    // Out of memory ends the program with a word, not an abort; the line was
    // closed as the stack unwound.
    try {
        return deckhand::cli::run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("deckhand-cli: out of memory\n", stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "deckhand-cli: internal error: %s\n", e.what());
    }
    return deckhand::cli::kExitSoftware;
}
