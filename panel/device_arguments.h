// SPDX-License-Identifier: MIT
// The device paths on Deckhand's command line, taken as the bytes given.
#pragma once

#include <string>
#include <vector>

namespace deckhand {

struct DeviceArguments {
    std::vector<std::string> paths;
    // The first argument that looks like an option; empty when there is none.
    std::string unknownOption;
};

// Reads argv[1] .. argv[argc - 1] as QApplication leaves them once it has
// taken its own options out. A path is a file name, which need not be text
// in any encoding, so no byte of it goes through a string conversion.
DeviceArguments deviceArguments(int argc, const char* const* argv);

} // namespace deckhand
