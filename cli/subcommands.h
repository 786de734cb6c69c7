// SPDX-License-Identifier: MIT
// deckhand-cli's subcommands: what each one is, and the one table listing them.
#pragma once

#include "cli/line_session.h"

#include <CLI/CLI.hpp>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace deckhand::cli {

// One subcommand's options and its work, made fresh for each run.
class Command {
public:
    virtual ~Command() = default;
    Command() = default;
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    // Adds the options and positionals to the subcommand's own App.
    virtual void addOptions(CLI::App& sub) = 0;
    // After parsing, before any line is touched: completes and checks what
    // was typed (`emulate` is the global --emulate). An exit code ends the
    // run there, its reason already printed.
    virtual std::optional<int> prepare(bool emulate) {
        (void)emulate;
        return std::nullopt;
    }
    // False for a subcommand that opens no line of its own.
    virtual bool usesLine() const { return true; }
    // The PORT typed, or empty (then --emulate gives one).
    std::string& port() { return m_port; }

    // Does the work and returns the exit code; `line` is open, or null when
    // usesLine() is false.
    virtual int run(LineSession* line, StopSignals& stop) = 0;

protected:
    // The PORT positional every line subcommand takes first.
    void addPortOption(CLI::App& sub);

private:
    std::string m_port;
};

struct Subcommand {
    const char* name;
    const char* summary; // the line under "SUBCOMMANDS:" in --help
    std::unique_ptr<Command> (*make)();
};

std::unique_ptr<Command> makeListCommand();
std::unique_ptr<Command> makeSendCommand();
std::unique_ptr<Command> makeStatusCommand();
std::unique_ptr<Command> makePollCommand();
std::unique_ptr<Command> makeWatchCommand();
std::unique_ptr<Command> makeRunCommand();
std::unique_ptr<Command> makeQualifyCommand();
std::unique_ptr<Command> makeMonitorCommand();
std::unique_ptr<Command> makeDoctorCommand();

// The one reader for a number option: a finite number from `low` to `high`.
// CLI11's own range lets NaN through (every comparison with it is false),
// which made waits without end.
CLI::Validator finiteNumberIn(double low, double high);

// Every subcommand, in the order --help lists them.
std::span<const Subcommand> subcommands();

} // namespace deckhand::cli
