// SPDX-License-Identifier: MIT
// --emulate: the emulated deck served on a new pseudo-terminal from a thread.
#pragma once

#include "emulator/line.h"

#include <string>
#include <thread>

namespace deckhand::cli {

class EmulatedDeck {
public:
    EmulatedDeck() = default;
    ~EmulatedDeck(); // stops the deck and closes the pseudo-terminal
    EmulatedDeck(const EmulatedDeck&) = delete;
    EmulatedDeck& operator=(const EmulatedDeck&) = delete;

    // Makes the pseudo-terminal and starts serving; 0 or a negative errno.
    int start();
    const std::string& path() const { return m_pty.path; }

private:
    deckhand::emulator::Pty m_pty;
    deckhand::emulator::LineServer m_server;
    std::thread m_thread;
};

} // namespace deckhand::cli
