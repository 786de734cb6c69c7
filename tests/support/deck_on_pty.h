// SPDX-License-Identifier: MIT
// An emulated deck serving a pseudo-terminal from a thread, for tests that
// need a deck on the other end of a real line.
#pragma once

#include "emulator/deck.h"
#include "emulator/line.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace deckhand::test {

class DeckOnPty {
public:
    explicit DeckOnPty(deckhand::emulator::DeckOptions options = {}); // starts serving in a thread
    ~DeckOnPty(); // stops the thread, closes everything
    DeckOnPty(const DeckOnPty&) = delete;
    DeckOnPty& operator=(const DeckOnPty&) = delete;

    // False when the pseudo-terminal could not be made; path() is empty then.
    bool ok() const { return m_pty.master >= 0; }
    const std::string& path() const { return m_pty.path; } // slave, for Deckhand to open

    std::vector<deckhand::emulator::TraceRecord> trace() const; // commands so far, thread-safe
    void clearTrace();
    // Waits, at most `bound`, until at least `count` commands have arrived
    // since the last clearTrace(). True when they have.
    bool waitForCommands(size_t count,
                         std::chrono::milliseconds bound = std::chrono::milliseconds(2000)) const;

    // The bytes of each command received since the last clearTrace(), once
    // at least `count` have arrived (or the bound has passed).
    std::vector<std::vector<uint8_t>>
    commands(size_t count, std::chrono::milliseconds bound = std::chrono::milliseconds(2000)) const;

    void setOptions(const deckhand::emulator::DeckOptions& options); // thread-safe
    deckhand::emulator::DeckOptions options() const;
    void inject(const std::vector<uint8_t>& bytes); // raw bytes onto the line now

    // The deck's state as it stands (transport, status bytes, time code).
    deckhand::emulator::Deck deck() const { return m_server.snapshot(); }

private:
    deckhand::emulator::Pty m_pty;
    deckhand::emulator::LineServer m_server;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_arrived;
    std::vector<deckhand::emulator::TraceRecord> m_trace;
    std::thread m_thread;
};

// A deck that is made before, and outlives, what a test builds on its line:
// list it as the first base class.
struct WithDeck {
    explicit WithDeck(deckhand::emulator::DeckOptions options = {}) : deck(std::move(options)) {}
    // The deck's line as the only entry of a port list.
    std::vector<std::optional<std::string>> deckPort() const { return {deck.path()}; }

    DeckOnPty deck;
};

// Opens a line path the way a test controller would: read-write, raw, no
// controlling terminal, blocking. Returns the descriptor or -1.
int openRawLine(const std::string& path);

// Reads until `count` bytes have come or `bound` has passed; returns what
// came.
std::vector<uint8_t> readBytes(int fd, size_t count,
                               std::chrono::milliseconds bound = std::chrono::milliseconds(2000));

// Writes all of `bytes`; false on failure.
bool writeBytes(int fd, const std::vector<uint8_t>& bytes);

} // namespace deckhand::test
