// SPDX-License-Identifier: MIT
// The emulated deck on a pseudo-terminal, served from a thread.
#include "cli/emulated_deck.h"

namespace deckhand::cli {

int EmulatedDeck::start() {
    if (const int rc = deckhand::emulator::openPty(m_pty); rc != 0) return rc;
    m_thread = std::thread([this] { m_server.run(m_pty.master); });
    return 0;
}

EmulatedDeck::~EmulatedDeck() {
    m_server.stop();
    if (m_thread.joinable()) m_thread.join();
    deckhand::emulator::closePty(m_pty);
}

} // namespace deckhand::cli
