// SPDX-License-Identifier: MIT
// A recorded link played back: the exchanges of a monitor capture (JSON Lines
// or pcap), and the book that answers each command with the reply the
// recorded device gave to the same bytes, in the recorded order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace deckhand::emulator {

// One command as the recording holds it, with what the device did.
struct RecordedExchange {
    std::vector<uint8_t> command;
    // The device's reply; nothing when it said nothing (a command heard alone).
    std::optional<std::vector<uint8_t>> reply;
    // From the command's last byte to the reply's first, and to its last.
    uint64_t latencyUs = 0;
    uint64_t roundTripUs = 0;
    // When the command was heard (monotonic microseconds of the recording).
    uint64_t stampUs = 0;
};

struct Recording {
    std::vector<RecordedExchange> exchanges;
    // What was passed over while reading, in words ("3 lines that are not
    // JSON, the first at line 12"); empty when nothing was.
    std::vector<std::string> warnings;
};

// What a recording may hold, so that a huge or hostile file is refused with
// a word instead of filling memory.
inline constexpr size_t kMaxRecordedExchanges = 500'000;
inline constexpr size_t kMaxRecordingLine = size_t{64} * 1024;
inline constexpr size_t kMaxRecordedMessage = 18; // the longest 9-pin message: 15 data bytes

// Reads a capture written by deckhand-cli monitor: pcap (--pcap) by its magic
// number, else JSON Lines (--jsonl). Only regular files are read. False with
// `error` saying why (one line, naming the file) when nothing can be played.
bool readRecording(const std::string& path, Recording& out, std::string& error);

// Answers commands from a recording. Shared between the serving thread and
// whoever asks for the report (a signal), so every call takes its lock.
class ReplayBook {
public:
    explicit ReplayBook(Recording recording);

    struct Answer {
        std::optional<std::vector<uint8_t>> reply; // nothing: stay silent
        uint64_t latencyUs = 0;
    };

    // The recorded answer to this command (checksum included): the next
    // recorded occurrence of the same bytes, or the last one again once they
    // have all been used. Nothing when the recording never saw these bytes.
    std::optional<Answer> answer(std::span<const uint8_t> command);

    // Where the controller under test left the recorded sequence, in lines
    // ending in a line end.
    std::string report() const;

    size_t recordedCommands() const { return m_recording.exchanges.size(); }
    const std::vector<std::string>& warnings() const { return m_recording.warnings; }

    // Told once for each command the recording never saw (its bytes in hex),
    // on the serving thread. Set before serving.
    void setUnrecordedSink(std::function<void(const std::string&)> sink) {
        m_unrecordedSink = std::move(sink);
    }

private:
    void follow(std::span<const uint8_t> command);

    mutable std::mutex m_mutex;
    Recording m_recording;
    // Indices of the exchanges whose command has these bytes (the key holds
    // them as characters), in order, and how many of them have been used.
    std::map<std::string, std::vector<size_t>> m_byCommand;
    std::map<std::string, size_t> m_used;
    // The controller's path through the recording.
    uint64_t m_received = 0;
    size_t m_next = 0; // the recorded command expected next
    bool m_left = false;
    uint64_t m_leftAt = 0; // the received command (counting from 1) that left it
    std::vector<uint8_t> m_leftWith;
    uint64_t m_unrecorded = 0; // commands the recording never saw
    uint64_t m_beyond = 0;     // commands sent more often than recorded
    std::set<std::string> m_unrecordedSeen;
    std::function<void(const std::string&)> m_unrecordedSink;
};

// Writes the book's report on standard error each time SIGUSR1 arrives, from
// a thread of its own. Call before any other thread starts: SIGUSR1 is
// blocked in the calling thread so that only that thread takes it.
bool reportOnSigusr1(std::shared_ptr<const ReplayBook> book);

// "20 00 20": a message in lower-case spaced hex.
std::string spacedHexBytes(std::span<const uint8_t> bytes);

} // namespace deckhand::emulator
