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

// The link types: free for private use, and what the shipped dissector
// takes. USER0 captures (written before) carry the one pseudo-header byte;
// USER1 captures, written now, the capture header below.
inline constexpr uint32_t kLinkTypeUser0 = 147;
inline constexpr uint32_t kLinkTypeUser1 = 148;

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

// The capture header of a USER1 packet, little-endian:
//   0      the pseudo-header byte (CaptureBit)
//   1      the header's length in bytes (a reader skips what it does not know)
//   2..5   the monitor's flags (MonitorFlag bits)
//   6..9   the frame of the exchange's other message: the reply's on the
//          command, the command's on the reply; 0 for none
//   10..13 the reply's first byte after the command's end, microseconds
//   14..17 its last byte after the command's end; both 0xFFFFFFFF for none
inline constexpr size_t kCaptureHeaderBytes = 18;
inline constexpr uint32_t kCaptureNoLatency = 0xFFFFFFFF;

// How long the writer holds packets to put them in time order: longer than
// the monitor holds any message before it reports it (a command waits half
// a second for its reply).
inline constexpr uint64_t kCaptureReorderUs = 1'000'000;

// One packet: when its last byte was read, its header's facts and its bytes.
struct CapturePacket {
    uint64_t stampUs = 0;
    uint8_t pseudo = 0;
    uint32_t flags = 0;
    int64_t latencyUs = -1; // an exchange's, on both its packets
    int64_t latencyLastUs = -1;
    bool answeredByNext = false; // a command whose reply is the event's next packet
    std::vector<uint8_t> payload;
};

// Calls `packet` for each packet `event` is made of, in order.
void capturePackets(const MonitorEvent& event,
                    const std::function<void(const CapturePacket&)>& packet);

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
    // One packet; `id` names it for `partnerId` (the other message of its
    // exchange, or 0). Packets are written in stamp order once no earlier
    // one can come (kCaptureReorderUs after the latest), the rest at close().
    void add(const CapturePacket& packet, uint64_t id = 0, uint64_t partnerId = 0);
    // One packet: the pseudo-header byte then the payload.
    void packet(uint64_t stampUs, uint8_t pseudo, Bytes payload);
    // A text packet (kCaptureNote): the stamp uncertainty, a port gone.
    void note(uint64_t stampUs, const std::string& text);
    // The packets an event is made of: a command and its reply, a lone
    // message, stray bytes, a line error's byte or its words.
    void event(const MonitorEvent& event);
    // Writes what is held, flushes and closes; false when any write failed.
    bool close();
    bool isOpen() const { return m_file.isOpen(); }
    // True once a write failed; error() says why.
    bool failed() const { return m_failed; }
    const std::string& error() const { return m_file.error(); }

private:
    struct Held {
        CapturePacket packet;
        uint64_t id = 0;
        uint64_t partner = 0;
    };
    // Writes the held packets stamped up to `untilUs` (all when `all`),
    // each once the frame of its exchange's other message is known.
    void flush(uint64_t untilUs, bool all);
    void write(const CapturePacket& packet, uint32_t partnerFrame);

    OutputFile m_file;
    int64_t m_wallAtZeroUs = 0;
    bool m_failed = false;
    std::deque<Held> m_held;                                    // in stamp order
    std::vector<std::pair<uint64_t, uint32_t>> m_framesAwaited; // id, frame: a partner to come
    uint32_t m_frames = 0;
    uint64_t m_nextId = 1ULL << 63; // ids of its own, apart from a caller's
    uint64_t m_latestUs = 0;
};

// The packets of a watch kept in memory, at most `capacity` (the oldest
// dropped; the first note, which says what was watched, is kept), for a
// front end that saves the capture when asked.
class CaptureRing {
public:
    explicit CaptureRing(size_t capacity) : m_capacity(capacity) {}
    void event(const MonitorEvent& event);
    void note(uint64_t stampUs, const std::string& text);
    // Writes every packet kept to `path`, in time order; false with `error` in words.
    bool save(const std::string& path, int64_t wallClockAtZeroUs, std::string& error) const;
    void clear();
    size_t size() const { return m_packets.size() + (m_header ? 1 : 0); }

private:
    struct Packet {
        CapturePacket packet;
        uint64_t id = 0;
        uint64_t partner = 0;
    };
    void add(Packet packet);

    size_t m_capacity;
    std::optional<Packet> m_header;
    std::deque<Packet> m_packets;
    uint64_t m_nextId = 1;
};

} // namespace deckhand
