// Look-ups in the command catalogue.
#include "protocol/catalogue.h"

namespace deckhand {

std::string_view commandName(Bytes message) {
    if (message.size() < 2) return {};
    for (const Command& command : kCommands)
        if (command.message[0] == message[0] && command.message[1] == message[1])
            return command.name;
    return {};
}

} // namespace deckhand
