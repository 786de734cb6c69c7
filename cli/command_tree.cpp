// SPDX-License-Identifier: MIT
// deckhand-cli's command line: the program's options and the table's subcommands.
#include "cli/command_tree.h"

#include <string>

namespace deckhand::cli {

const char* programVersion() {
    return DECKHAND_VERSION;
}

CommandTree::CommandTree()
    : app{"Drive a broadcast VTR over a Sony 9-pin (RS-422) serial line.\n"
          "Exit codes: 0 passed, 1 an expectation or exchange failed, 2 the line could "
          "not be used, 64 usage error, 70 out of memory, 74 the output could not be "
          "written.",
          "deckhand-cli"} {
    app.set_version_flag("--version", std::string("deckhand-cli ") + programVersion());
    app.require_subcommand(1);
    app.add_flag("--emulate", emulate,
                 "Start the emulated deck on a pseudo-terminal for this run and use it as PORT "
                 "(PORT may then be omitted or given as -)");
    // Every subcommand's options are added; the one parsed runs.
    for (const Subcommand& entry : subcommands()) {
        CLI::App* sub = app.add_subcommand(entry.name, entry.summary);
        commands.emplace_back(sub, entry.make());
        commands.back().second->addOptions(*sub);
    }
}

} // namespace deckhand::cli
