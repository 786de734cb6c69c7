// SPDX-License-Identifier: MIT
// deckhand-cli's manual page section and bash completion, from its command tree.
#include "cli/command_docs.h"

#include <set>
#include <sstream>
#include <vector>

namespace deckhand::cli {
namespace {

// Text as roff reads it: backslashes and hyphens escaped, no line starting
// with a control character.
std::string roff(const std::string& text) {
    std::string out;
    bool lineStart = true;
    for (const char c : text) {
        if (lineStart && (c == '.' || c == '\'')) out += "\\&";
        if (c == '\\')
            out += "\\\\";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
        lineStart = c == '\n';
    }
    return out;
}

bool hidden(const CLI::Option* option) {
    return option->get_group().empty();
}

bool takesValue(const CLI::Option* option) {
    return option->get_expected_max() > 0;
}

std::vector<const CLI::Option*> namedOptions(const CLI::App& app) {
    return app.get_options([](const CLI::Option* o) { return !o->get_positional() && !hidden(o); });
}

std::vector<const CLI::Option*> positionals(const CLI::App& app) {
    return app.get_options([](const CLI::Option* o) { return o->get_positional() && !hidden(o); });
}

// "--tries" or "-h, --help", with the value's kind after an option that takes one.
std::string optionTitle(const CLI::Option* option) {
    std::string title;
    for (const std::string& s : option->get_snames())
        title += (title.empty() ? "-" : ", -") + s;
    for (const std::string& l : option->get_lnames())
        title += (title.empty() ? "--" : ", --") + l;
    if (takesValue(option)) title += " " + option->get_type_name();
    return title;
}

std::string usage(const CLI::App& sub) {
    std::string line = "deckhand-cli " + sub.get_name() + " [OPTIONS]";
    for (const CLI::Option* p : positionals(sub))
        line += p->get_required() ? " " + p->get_name() : " [" + p->get_name() + "]";
    return line;
}

std::vector<const CLI::App*> subcommandsOf(const CommandTree& tree) {
    std::vector<const CLI::App*> subs;
    for (const auto& entry : tree.commands)
        subs.push_back(entry.first);
    return subs;
}

// The option names of `app` separated by spaces; with `valued`, only those
// that take a value.
std::string optionWords(const CLI::App& app, bool valuedOnly) {
    std::string words;
    for (const CLI::Option* option : namedOptions(app)) {
        if (valuedOnly && !takesValue(option)) continue;
        for (const std::string& s : option->get_snames())
            words += (words.empty() ? "-" : " -") + s;
        for (const std::string& l : option->get_lnames())
            words += (words.empty() ? "--" : " --") + l;
    }
    return words;
}

} // namespace

std::string manSubcommandSection(const CommandTree& tree) {
    std::ostringstream out;
    out << "[SUBCOMMANDS]\n";
    out << "Each subcommand takes the options below after its name; "
        << roff("deckhand-cli SUBCOMMAND --help") << " prints the same.\n";
    for (const CLI::App* sub : subcommandsOf(tree)) {
        out << ".SS " << roff(sub->get_name()) << "\n";
        out << ".B " << roff(usage(*sub)) << "\n.br\n";
        out << roff(sub->get_description()) << "\n";
        for (const CLI::Option* p : positionals(*sub))
            out << ".TP\n.I " << roff(p->get_name()) << "\n" << roff(p->get_description()) << "\n";
        for (const CLI::Option* option : namedOptions(*sub)) {
            out << ".TP\n.B " << roff(optionTitle(option)) << "\n"
                << roff(option->get_description());
            if (option->get_required()) out << " (required)";
            out << "\n";
        }
        if (!sub->get_footer().empty()) {
            std::string footer = sub->get_footer();
            while (!footer.empty() && (footer.back() == '\n' || footer.back() == ' '))
                footer.pop_back();
            // A footer of several lines is a table (send's commands), kept as
            // laid out; its last line, the exit codes, is a paragraph.
            const size_t last = footer.rfind('\n');
            if (last != std::string::npos)
                out << ".PP\n.nf\n" << roff(footer.substr(0, last)) << "\n.fi\n";
            out << ".PP\n"
                << roff(last == std::string::npos ? footer : footer.substr(last + 1)) << "\n";
        }
    }
    return out.str();
}

std::string bashCompletion(const CommandTree& tree) {
    std::string names;
    for (const CLI::App* sub : subcommandsOf(tree))
        names += (names.empty() ? "" : "|") + sub->get_name();
    std::string words;
    for (const CLI::App* sub : subcommandsOf(tree))
        words += (words.empty() ? "" : " ") + sub->get_name();

    std::ostringstream out;
    out << "# bash completion for deckhand-cli -*- shell-script -*-\n"
           "# Written from deckhand-cli's command line when it was built.\n"
           "_deckhand_cli()\n{\n"
           "    local cur prev words cword split\n"
           "    _init_completion -s || return\n"
           "    local sub='' i\n"
           "    for ((i = 1; i < cword; i++)); do\n"
           "        case ${words[i]} in\n"
           "            "
        << names
        << ") sub=${words[i]}; break ;;\n"
           "        esac\n"
           "    done\n"
           "    local options valued\n"
           "    case $sub in\n"
           "        '') options='"
        << optionWords(tree.app, false) << "' valued='" << optionWords(tree.app, true) << "' ;;\n";
    for (const CLI::App* sub : subcommandsOf(tree))
        out << "        " << sub->get_name() << ") options='" << optionWords(*sub, false)
            << "' valued='" << optionWords(*sub, true) << "' ;;\n";
    out << "    esac\n"
           "    # The value of an option that takes one: a file, a port or a number.\n"
           "    if [[ -n $prev && \" $valued \" == *\" $prev \"* ]] || $split; then\n"
           "        _filedir\n"
           "        return\n"
           "    fi\n"
           "    if [[ -z $sub && $cur != -* ]]; then\n"
           "        COMPREPLY=($(compgen -W '"
        << words
        << "' -- \"$cur\"))\n"
           "        return\n"
           "    fi\n"
           "    COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
           "    # A subcommand's PORT, SCRIPT or file.\n"
           "    if [[ -n $sub && $cur != -* ]]; then\n"
           "        _filedir\n"
           "    fi\n"
           "    [[ ${COMPREPLY-} == *= ]] && compopt -o nospace\n"
           "} &&\n"
           "    complete -F _deckhand_cli deckhand-cli\n";
    return out.str();
}

} // namespace deckhand::cli
