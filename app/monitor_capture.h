// SPDX-License-Identifier: MIT
// The monitor's capture file: classic pcap, one packet per message, a
// one-byte pseudo-header saying who sent it and what was noticed.
#pragma once

#include "app/line_monitor.h"
#include "app/output_file.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace deckhand {

// The link type: free for private use, and what the shipped dissector takes.
inline constexpr uint32_t kLinkTypeUser0 = 147;

// Bits of the pseudo-header byte ahead of each message.
enum CaptureBit : uint8_t {
    kCaptureFromDevice = 0x01,  // sent by the device (clear: by the controller)
    kCaptureOverBudget = 0x02,  // a reply later than 9 ms
    kCaptureBadChecksum = 0x04, // the checksum is wrong
    kCaptureLineError = 0x08,   // a byte came with a parity or framing error
    kCapturePaired = 0x10,      // a reply paired with the command before it
    kCaptureUnframed = 0x20,    // stray bytes, or a message cut short
    kCaptureOtherFault = 0x40,  // any other flag (no reply, a gap, a hasty resend)
    kCaptureNote = 0x80,        // the payload is text about the capture, not bytes heard
};

// Calls `packet(stampUs, pseudo, payload)` for each packet `event` is made of.
void capturePackets(const MonitorEvent& event,
                    const std::function<void(uint64_t, uint8_t, Bytes)>& packet);

class CaptureWriter {
public:
    CaptureWriter() = default;
    ~CaptureWriter();
    CaptureWriter(const CaptureWriter&) = delete;
    CaptureWriter& operator=(const CaptureWriter&) = delete;

    // Creates `path` through OutputFile and writes the file header; false
    // with `error` in words ("cannot write PATH: ..."). Stamps are monotonic
    // microseconds plus `wallClockAtZeroUs`. A capture read as it grows is
    // written in place (Mode::Stream); a saved one appears whole on close().
    bool open(const std::string& path, int64_t wallClockAtZeroUs, std::string& error,
              OutputFile::Mode mode = OutputFile::Mode::Stream);
    // One packet: the pseudo-header byte then the payload.
    void packet(uint64_t stampUs, uint8_t pseudo, Bytes payload);
    // A text packet (kCaptureNote): the stamp uncertainty, a port gone.
    void note(uint64_t stampUs, const std::string& text);
    // The packets an event is made of: a command and its reply, a lone
    // message, stray bytes, a line error's byte or its words.
    void event(const MonitorEvent& event);
    // Flushes and closes; false when any write failed.
    bool close();
    bool isOpen() const { return m_file.isOpen(); }
    // True once a write failed; error() says why.
    bool failed() const { return m_failed; }
    const std::string& error() const { return m_file.error(); }

private:
    OutputFile m_file;
    int64_t m_wallAtZeroUs = 0;
    bool m_failed = false;
};

// The packets of a watch kept in memory, at most `capacity` (the oldest
// dropped; the first note, which says what was watched, is kept), for a
// front end that saves the capture when asked.
class CaptureRing {
public:
    explicit CaptureRing(size_t capacity) : m_capacity(capacity) {}
    void event(const MonitorEvent& event);
    void note(uint64_t stampUs, const std::string& text);
    // Writes every packet kept to `path`; false with `error` in words.
    bool save(const std::string& path, int64_t wallClockAtZeroUs, std::string& error) const;
    void clear();
    size_t size() const { return m_packets.size() + (m_header ? 1 : 0); }

private:
    struct Packet {
        uint64_t stampUs = 0;
        uint8_t pseudo = 0;
        std::vector<uint8_t> payload;
    };
    void add(uint64_t stampUs, uint8_t pseudo, Bytes payload);

    size_t m_capacity;
    std::optional<Packet> m_header;
    std::deque<Packet> m_packets;
};

} // namespace deckhand
