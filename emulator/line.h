// SPDX-License-Identifier: MIT
// The emulator's ends of a serial line: a new pseudo-terminal, or a real
// serial device set to the 9-pin line settings, and the loop that serves a
// Deck on either.
#pragma once

#include "emulator/deck.h"
#include "emulator/uart_model.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <termios.h>
#include <vector>

namespace deckhand::emulator {

// A pseudo-terminal. The emulator serves the master and keeps its own
// descriptor to the slave open for its whole life, so that the controller
// closing and reopening the slave never hangs up the master.
struct Pty {
    int master = -1;
    int slave = -1;
    std::string path; // the slave, for the controller to open
};

// Opens a pseudo-terminal with the slave in raw mode and a non-blocking
// master. Returns 0, or a negative errno with nothing left open.
int openPty(Pty& pty);
void closePty(Pty& pty);

// A real port at 38400 baud, 8 data bits, odd parity, raw, non-blocking.
struct Device {
    int fd = -1;
    std::string path;
    struct termios saved {};
};

// Returns 0, or a negative errno with nothing left open.
// `settings` replaces the 9-pin speed and format (the deck's own setting).
int openDevice(const std::string& path, Device& device,
               const std::optional<UartSettings>& settings = std::nullopt);
// Puts the saved settings back and closes.
void closeDevice(Device& device);

// Current CLOCK_MONOTONIC reading in microseconds (what steady_clock reads).
uint64_t monotonicMicroseconds();

// One direction of the line copied onto a pseudo-terminal of its own, for a
// monitor to read. A copy is written the moment its bytes pass and never
// waits: with nobody reading the bytes are not kept (a monitor that opens
// later sees only what passes from then on), and with a reader that is not
// keeping up what does not fit is dropped and counted.
class Tap {
public:
    Tap() = default;
    ~Tap();
    Tap(const Tap&) = delete;
    Tap& operator=(const Tap&) = delete;

    // Returns 0, or a negative errno with nothing left open.
    int open();
    void close();
    const std::string& path() const { return m_path; }

    void copy(std::span<const uint8_t> bytes);

    uint64_t copiedBytes() const { return m_copied; }
    // Lost because the reader's side was full.
    uint64_t droppedBytes() const { return m_dropped; }
    // Passed while nobody had the tap open.
    uint64_t unreadBytes() const { return m_unread; }

private:
    void discardLeftovers();

    int m_master = -1;
    std::string m_path;
    bool m_hadReader = false;
    std::atomic<uint64_t> m_copied{0};
    std::atomic<uint64_t> m_dropped{0};
    std::atomic<uint64_t> m_unread{0};
};

// The faults of the line rather than of the deck, each played by the server.
struct LineFaults {
    // Every byte received goes straight back, as through a loopback plug or
    // two joined pairs; the deck's replies go nowhere.
    bool echo = false;
    // Non-zero: the far end is a controller. It sends a status sense and a
    // time sense in turn every this many microseconds and answers nothing.
    uint64_t controllerPeriodUs = 0;
    // The deck's own speed and format. When the line's settings (read through
    // `settingsFd`) differ, the deck's replies reach the line as a UART at
    // the line's settings would receive them from one at these.
    std::optional<UartSettings> deckSettings;
    int settingsFd = -1;
};

// The commands the controller role sends in turn.
inline constexpr uint8_t kControllerStatusSense[] = {0x61, 0x20, 0x05, 0x86};
inline constexpr uint8_t kControllerTimeSense[] = {0x61, 0x0C, 0x01, 0x6E};

// Serves one Deck on a descriptor until stop() or until `stopFd` (if not -1)
// becomes readable. setOptions, inject and stop may be called from any
// thread while run() is going.
//
// Input is read a buffer at a time between writes. The deck drops its oldest
// replies past kMaxQueuedOutput; once it has, input waits until the line
// takes output again.
class LineServer {
public:
    explicit LineServer(DeckOptions options = {});
    ~LineServer();
    LineServer(const LineServer&) = delete;
    LineServer& operator=(const LineServer&) = delete;

    // Called on the serving thread for every command received.
    void setTraceSink(std::function<void(const TraceRecord&)> sink);
    // Called on the serving thread once, at the monotonic microsecond the
    // deck first dropped replies to keep to its output bound.
    void setDropSink(std::function<void(uint64_t microseconds)> sink);
    // Copies of every byte read from the line (`received`) and written to it
    // (`sent`); either may be null. Set before run(); used on its thread.
    void setTaps(Tap* received, Tap* sent);
    // The line's own faults. Set before run(); used on its thread.
    void setLineFaults(const LineFaults& faults) { m_faults = faults; }

    // Returns 0 when stopped, or a negative errno when the line failed.
    int run(int fd, int stopFd = -1);
    void stop();

    void setOptions(const DeckOptions& options);
    DeckOptions options() const;
    // Write these bytes onto the line at once, ahead of replies not yet
    // taken from the deck.
    void inject(std::span<const uint8_t> bytes);

    // A copy of the deck as it stands, for looking at its state.
    Deck snapshot() const;

private:
    struct Serving;
    void wake();
    // When run() must look again without anything arriving; nothing for
    // never. Holds input back while the line refuses output.
    std::optional<uint64_t> nextWake(Serving& serving);
    // One buffer read into the deck, and what is then due taken from it; a
    // negative errno when the line failed.
    int takeTurn(int fd, short revents, Serving& serving);
    // As much of what is waiting as the line takes now; a negative errno
    // when the line failed.
    int writeOut(int fd, Serving& serving);
    // What the deck's due bytes become on the line: nothing while it echoes or
    // is a controller, else the bytes as the controller's UART frames them.
    std::vector<uint8_t> onTheLine(std::vector<uint8_t> due) const;

    mutable std::mutex m_mutex;
    Deck m_deck;
    std::vector<uint8_t> m_injected;
    std::function<void(const TraceRecord&)> m_sink;
    std::function<void(uint64_t)> m_dropSink;
    Tap* m_receivedTap = nullptr;
    Tap* m_sentTap = nullptr;
    LineFaults m_faults;
    std::atomic<bool> m_stop{false};
    int m_wakeFd = -1;
};

} // namespace deckhand::emulator
