// SPDX-License-Identifier: MIT
// deckhand-cli: drive a deck over a 9-pin serial line from the command line.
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

int run(int argc, char** argv) {
    StopSignals stop;
    // Before any thread starts, so the emulated deck's thread inherits the mask.
    if (!stop.install())
        std::cerr << "deckhand-cli: cannot watch for SIGINT, SIGTERM, SIGHUP and SIGQUIT\n";

    bool emulate = false;
    CLI::App app{"Drive a broadcast VTR over a Sony 9-pin (RS-422) serial line.\n"
                 "Exit codes: 0 passed, 1 an expectation or exchange failed, 2 the line could "
                 "not be used, 64 usage error, 70 out of memory, 74 the output could not be "
                 "written.",
                 "deckhand-cli"};
    app.set_version_flag("--version", std::string(DECKHAND_VERSION));
    app.require_subcommand(1);
    app.add_flag("--emulate", emulate,
                 "Start the emulated deck on a pseudo-terminal for this run and use it as PORT "
                 "(PORT may then be omitted or given as -)");

    // Every subcommand's options are added; the one parsed runs.
    std::vector<std::pair<CLI::App*, std::unique_ptr<Command>>> commands;
    for (const Subcommand& entry : subcommands()) {
        CLI::App* sub = app.add_subcommand(entry.name, entry.summary);
        commands.emplace_back(sub, entry.make());
        commands.back().second->addOptions(*sub);
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? kExitPassed : kExitUsage;
    }
    for (auto& [sub, command] : commands) {
        if (!sub->parsed()) continue;
        if (const std::optional<int> exit = command->prepare(emulate)) return *exit;
        if (command->usesLine()) return runOnLine(*command, emulate, stop);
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
