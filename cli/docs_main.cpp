// SPDX-License-Identifier: MIT
// deckhand-cli-docs: writes what the build installs beside deckhand-cli, from
// its command tree: "man FILE" the manual page's subcommand section (for
// help2man), "bash-completion FILE" the completion script.
#include "cli/command_docs.h"

#include <cstdio>
#include <cstring>
#include <fstream>

int main(int argc, char** argv) {
    const deckhand::cli::CommandTree tree;
    std::string text;
    if (argc == 3 && std::strcmp(argv[1], "man") == 0) {
        text = deckhand::cli::manSubcommandSection(tree);
    } else if (argc == 3 && std::strcmp(argv[1], "bash-completion") == 0) {
        text = deckhand::cli::bashCompletion(tree);
    } else {
        std::fputs("usage: deckhand-cli-docs man|bash-completion FILE\n", stderr);
        return 64;
    }
    std::ofstream out(argv[2], std::ios::out | std::ios::trunc);
    out << text;
    out.flush();
    if (out) return 0;
    std::fprintf(stderr, "deckhand-cli-docs: cannot write %s\n", argv[2]);
    return 74;
}
