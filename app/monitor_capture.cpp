// SPDX-License-Identifier: MIT
// Writing the monitor's pcap capture.
#include "app/monitor_capture.h"

#include <string_view>
#include <vector>

namespace deckhand {

namespace {

// Turns monitor events into pcap records, written straight to a file or held in a bounded queue
// and saved later. Both routes share capturePackets(), which decides how many packets an event
// becomes and hands each to a callback. CaptureRing::save() replays its queue through a
// CaptureWriter, so CaptureWriter::packet() alone lays out records. The ring keeps monotonic
// stamps; wall-clock time is added on writing. A writer drops packets until open() succeeds, and
// close() gives the verdict on the writes.
void putLe32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void putLe16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// Folds the monitor's flags into the few pseudo-header bits, so several flags can share one.
// kFlagOverBudget is not mapped here: the Exchange case adds it to the reply.
uint8_t faultBits(uint32_t flags) {
    uint8_t bits = 0;
    if ((flags & kFlagBadChecksum) != 0) bits |= kCaptureBadChecksum;
    if ((flags & kFlagLineError) != 0) bits |= kCaptureLineError;
    if ((flags & (kFlagStray | kFlagShort)) != 0) bits |= kCaptureUnframed;
    if ((flags & (kFlagGap | kFlagNakResent | kFlagNoReply10ms | kFlagNoReply |
                  kFlagReplyNoCommand | kFlagBreak)) != 0)
        bits |= kCaptureOtherFault;
    return bits;
}

} // namespace

CaptureWriter::~CaptureWriter() {
    close();
}

bool CaptureWriter::open(const std::string& path, int64_t wallClockAtZeroUs, std::string& error,
                         OutputFile::Mode mode) {
    close();
    m_failed = false;
    if (!m_file.open(path, mode)) {
        error = m_file.error();
        return false;
    }
    m_wallAtZeroUs = wallClockAtZeroUs;
    std::vector<uint8_t> header;
    putLe32(header, 0xA1B2C3D4); // microsecond stamps
    putLe16(header, 2);
    putLe16(header, 4);
    putLe32(header, 0);     // stamps in UTC
    putLe32(header, 0);     // accuracy: said in the first note instead
    putLe32(header, 65535); // snapshot length
    putLe32(header, kLinkTypeUser0);
    if (!m_file.write(
            std::string_view(reinterpret_cast<const char*>(header.data()), header.size()))) {
        error = m_file.error();
        m_failed = true;
        return false;
    }
    return true;
}

void CaptureWriter::packet(uint64_t stampUs, uint8_t pseudo, Bytes payload) {
    if (!m_file.isOpen()) return;
    const int64_t wallUs = m_wallAtZeroUs + static_cast<int64_t>(stampUs);
    const auto length = static_cast<uint32_t>(payload.size() + 1);
    std::vector<uint8_t> record;
    record.reserve(16 + length);
    putLe32(record, static_cast<uint32_t>(wallUs / 1'000'000));
    putLe32(record, static_cast<uint32_t>(wallUs % 1'000'000));
    putLe32(record, length);
    putLe32(record, length);
    record.push_back(pseudo);
    record.insert(record.end(), payload.begin(), payload.end());
    if (!m_file.write(
            std::string_view(reinterpret_cast<const char*>(record.data()), record.size())))
        m_failed = true;
}

void CaptureWriter::note(uint64_t stampUs, const std::string& text) {
    packet(stampUs, kCaptureNote,
           Bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void capturePackets(const MonitorEvent& e,
                    const std::function<void(uint64_t, uint8_t, Bytes)>& packet) {
    switch (e.kind) {
    case MonitorEvent::Kind::Exchange: {
        packet(e.command.lastUs, faultBits(e.command.flags), e.command.bytes);
        // A paired reply with a bad checksum that came over budget gets 0x01 | 0x10 | 0x04 | 0x02
        // = 0x17.
        uint8_t bits = kCaptureFromDevice | kCapturePaired | faultBits(e.reply.flags);
        if ((e.flags & kFlagOverBudget) != 0) bits |= kCaptureOverBudget;
        packet(e.reply.lastUs, bits, e.reply.bytes);
        break;
    }
    case MonitorEvent::Kind::Command:
        packet(e.command.lastUs, faultBits(e.flags), e.command.bytes);
        break;
    case MonitorEvent::Kind::Reply:
        packet(e.reply.lastUs, kCaptureFromDevice | faultBits(e.flags), e.reply.bytes);
        break;
    case MonitorEvent::Kind::Stray:
        packet(e.stampUs,
               static_cast<uint8_t>((e.sender == Sender::Device ? kCaptureFromDevice : 0) |
                                    kCaptureUnframed),
               e.bytes);
        break;
    case MonitorEvent::Kind::LineError:
    case MonitorEvent::Kind::PortGone: {
        // Lives only until the callback returns, so a callback that keeps the payload must copy
        // it, as add() does.
        const std::string text = std::string(eventKindWord(e.kind)) + ": " + e.note;
        packet(e.stampUs, kCaptureNote,
               Bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
        break;
    }
    }
}

void CaptureWriter::event(const MonitorEvent& e) {
    capturePackets(e, [this](uint64_t stampUs, uint8_t pseudo, Bytes payload) {
        packet(stampUs, pseudo, payload);
    });
}

bool CaptureWriter::close() {
    if (!m_file.isOpen()) return !m_failed;
    if (m_failed) {
        m_file.abandon();
        return false;
    }
    if (!m_file.commit()) m_failed = true;
    return !m_failed;
}

void CaptureRing::add(uint64_t stampUs, uint8_t pseudo, Bytes payload) {
    // Without this, a zero capacity would pop from an empty deque below.
    if (m_capacity == 0) return;
    if (m_packets.size() >= m_capacity) m_packets.pop_front();
    m_packets.push_back(
        Packet{stampUs, pseudo, std::vector<uint8_t>(payload.begin(), payload.end())});
}

void CaptureRing::event(const MonitorEvent& e) {
    capturePackets(e, [this](uint64_t stampUs, uint8_t pseudo, Bytes payload) {
        add(stampUs, pseudo, payload);
    });
}

void CaptureRing::note(uint64_t stampUs, const std::string& text) {
    const Bytes payload(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    // The first note is held outside the queue, so it is never pushed out and size() can reach
    // capacity plus one. Later notes age out like other packets.
    if (!m_header) {
        m_header =
            Packet{stampUs, kCaptureNote, std::vector<uint8_t>(payload.begin(), payload.end())};
        return;
    }
    add(stampUs, kCaptureNote, payload);
}

bool CaptureRing::save(const std::string& path, int64_t wallClockAtZeroUs,
                       std::string& error) const {
    CaptureWriter writer;
    if (!writer.open(path, wallClockAtZeroUs, error, OutputFile::Mode::Replace)) return false;
    if (m_header) writer.packet(m_header->stampUs, m_header->pseudo, m_header->payload);
    for (const Packet& packet : m_packets)
        writer.packet(packet.stampUs, packet.pseudo, packet.payload);
    if (writer.close()) return true;
    error = writer.error().empty() ? "writing failed" : writer.error();
    return false;
}

// The next note after this becomes the kept first one.
void CaptureRing::clear() {
    m_header.reset();
    m_packets.clear();
}

} // namespace deckhand
