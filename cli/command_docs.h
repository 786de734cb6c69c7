// SPDX-License-Identifier: MIT
// What is written from deckhand-cli's command tree at build time: the manual
// page's subcommand section (a help2man include) and the bash completion.
#pragma once

#include "cli/command_tree.h"

#include <string>

namespace deckhand::cli {

// "[SUBCOMMANDS]" and, for each subcommand in the table's order, its usage,
// summary, options and positionals with their help texts and its footer, in
// roff.
std::string manSubcommandSection(const CommandTree& tree);

// A bash completion script for deckhand-cli: the subcommands, each one's
// options, files for values and positionals.
std::string bashCompletion(const CommandTree& tree);

} // namespace deckhand::cli
