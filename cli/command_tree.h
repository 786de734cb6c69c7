// SPDX-License-Identifier: MIT
// deckhand-cli's whole command line as one CLI11 tree: the program's options
// and every subcommand of the table with its options. The program parses with
// it; its manual page's subcommand section and its bash completion are written
// from the same tree (cli/command_docs.h), so neither has a list of its own.
#pragma once

#include "cli/subcommands.h"

#include <CLI/CLI.hpp>
#include <memory>
#include <utility>
#include <vector>

namespace deckhand::cli {

struct CommandTree {
    CLI::App app;
    bool emulate = false; // the program's --emulate
    // Each subcommand's App and the Command that fills and runs it, in the
    // table's order.
    std::vector<std::pair<CLI::App*, std::unique_ptr<Command>>> commands;

    CommandTree();
    CommandTree(const CommandTree&) = delete;
    CommandTree& operator=(const CommandTree&) = delete;
};

// The program's version, as --version prints it.
const char* programVersion();

} // namespace deckhand::cli
