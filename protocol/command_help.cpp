// SPDX-License-Identifier: MIT
// The names the command set takes, with their parameters and bytes, for help texts.
#include "protocol/command_set.h"
#include "protocol/command_text.h"

#include "protocol/format.h"

namespace deckhand {

using command_text::kSignedNames;
using command_text::SignedName;

namespace {

using D = CommandData;

std::string paramHelp(const CommandRow& row) {
    switch (row.data) {
    case D::None:
    case D::Fixed: return "";
    case D::Timecode: return " hh:mm:ss:ff";
    case D::Speed: return " SPEED";
    case D::Speed2: return " SPEED FRACTION";
    case D::Count: return " START COUNT";
    case D::Raw: return format(" %d hex byte%s", row.dataCount(), row.dataCount() == 1 ? "" : "s");
    }
    return "";
}

} // namespace

std::string commandSetHelp() {
    std::string text;
    for (const SignedName& named : kSignedNames)
        text += format("  %-30s %s forward or reverse, by the sign\n",
                       (std::string(named.name) + " N").c_str(), std::string(named.name).c_str());
    for (const CommandRow& row : commandSet()) {
        std::string names(row.name);
        if (!row.alias.empty()) names += ", " + std::string(row.alias);
        text += format(
            "  %-30s %02x %02x%s\n", (names + paramHelp(row)).c_str(),
            static_cast<unsigned>(row.cmd1), static_cast<unsigned>(row.cmd2),
            row.data == D::Fixed ? format(" %02x", static_cast<unsigned>(row.fixed)).c_str() : "");
    }
    return text;
}

} // namespace deckhand
