// SPDX-License-Identifier: MIT
// deckhand-emulator-completion: writes the bash completion of deckhand-emulator,
// written from its option table at build time (packaging/Completion.cmake).
#include "emulator/command_line.h"

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: deckhand-emulator-completion FILE\n", stderr);
        return 64;
    }
    std::ofstream out(argv[1], std::ios::out | std::ios::trunc);
    std::string flags;
    std::string valued;
    for (const deckhand::emulator::OptionName& option : deckhand::emulator::optionNames()) {
        std::string& into = option.takesValue ? valued : flags;
        into += (into.empty() ? "" : " ") + std::string(option.name);
    }
    out << "# bash completion for deckhand-emulator -*- shell-script -*-\n"
           "# Written from deckhand-emulator's option table when it was built.\n"
           "_deckhand_emulator()\n{\n"
           "    local cur prev words cword split\n"
           "    _init_completion -s || return\n"
           "    local valued='"
        << valued
        << "'\n"
           "    if [[ \" $valued \" == *\" $prev \"* ]]; then\n"
           "        case $prev in\n"
           "            --profile | --show-profile)\n"
           "                # The shipped profiles by name, or a profile file.\n"
           "                COMPREPLY=($(compgen -W \"$(\"$1\" --list-profiles 2>/dev/null "
           "| cut -d ' ' -f 1)\" -- \"$cur\"))\n"
           "                [[ $prev == --profile ]] && _filedir yaml\n"
           "                ;;\n"
           "            *) _filedir ;;\n"
           "        esac\n"
           "        return\n"
           "    fi\n"
           "    COMPREPLY=($(compgen -W '"
        << flags << " " << valued
        << "' -- \"$cur\"))\n"
           "} &&\n"
           "    complete -F _deckhand_emulator deckhand-emulator\n";
    out.flush();
    if (out) return 0;
    std::fprintf(stderr, "deckhand-emulator-completion: cannot write %s\n", argv[1]);
    return 74;
}
