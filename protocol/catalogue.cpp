// SPDX-License-Identifier: MIT
// Look-ups in the command catalogue.
#include "protocol/catalogue.h"

#include <algorithm>

namespace deckhand {

std::string_view commandName(Bytes message) {
    for (const Command& command : kCommands) {
        // A row's bytes less its checksum: two status senses share their
        // command bytes and differ only in their data.
        const Bytes body = command.message.first(command.message.size() - 1);
        if (message.size() >= body.size() && std::equal(body.begin(), body.end(), message.begin()))
            return command.name;
    }
    return {};
}

} // namespace deckhand
