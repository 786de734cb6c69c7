// SPDX-License-Identifier: MIT
// The device paths on Deckhand's command line, taken as the bytes given.
#include "panel/device_arguments.h"

namespace deckhand {

DeviceArguments deviceArguments(int argc, const char* const* argv) {
    DeviceArguments result;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (!argument.empty() && argument.front() == '-') {
            result.unknownOption = argument;
            result.paths.clear();
            return result;
        }
        result.paths.push_back(argument);
    }
    return result;
}

} // namespace deckhand
