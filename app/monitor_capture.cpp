// SPDX-License-Identifier: MIT
// Writing the monitor's pcap capture.
#include "app/monitor_capture.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace deckhand {

namespace {

void putLe32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void putLe16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

uint8_t faultBits(uint32_t flags) {
    uint8_t bits = 0;
    if ((flags & kFlagBadChecksum) != 0) bits |= kCaptureBadChecksum;
    if ((flags & kFlagLineError) != 0) bits |= kCaptureLineError;
    if ((flags & (kFlagStray | kFlagShort)) != 0) bits |= kCaptureUnframed;
    if ((flags & (kFlagGap | kFlagNakResent | kFlagNoReply10ms | kFlagNoReply |
                  kFlagReplyNoCommand | kFlagBreak | kFlagGuess)) != 0)
        bits |= kCaptureOtherFault;
    return bits;
}

uint32_t latencyField(int64_t us) {
    if (us < 0 || us >= static_cast<int64_t>(kCaptureNoLatency)) return kCaptureNoLatency;
    return static_cast<uint32_t>(us);
}

Bytes textBytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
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
    m_held.clear();
    m_framesAwaited.clear();
    m_frames = 0;
    m_latestUs = 0;
    std::vector<uint8_t> header;
    putLe32(header, 0xA1B2C3D4); // microsecond stamps
    putLe16(header, 2);
    putLe16(header, 4);
    putLe32(header, 0);     // stamps in UTC
    putLe32(header, 0);     // accuracy: said in the first note instead
    putLe32(header, 65535); // snapshot length
    putLe32(header, kLinkTypeUser1);
    if (!m_file.write(
            std::string_view(reinterpret_cast<const char*>(header.data()), header.size()))) {
        error = m_file.error();
        m_failed = true;
        return false;
    }
    return true;
}

void CaptureWriter::add(const CapturePacket& packet, uint64_t id, uint64_t partnerId) {
    if (!m_file.isOpen()) return;
    // Stable: a packet stamped as an earlier one goes after it.
    const auto at = std::upper_bound(
        m_held.begin(), m_held.end(), packet.stampUs,
        [](uint64_t stampUs, const Held& held) { return stampUs < held.packet.stampUs; });
    m_held.insert(at, Held{packet, id, partnerId});
    m_latestUs = std::max(m_latestUs, packet.stampUs);
    if (m_latestUs > kCaptureReorderUs) flush(m_latestUs - kCaptureReorderUs, false);
}

void CaptureWriter::flush(uint64_t untilUs, bool all) {
    while (!m_held.empty()) {
        const Held& front = m_held.front();
        if (!all && front.packet.stampUs > untilUs) return;
        uint32_t partnerFrame = 0;
        bool partnerToCome = false;
        if (front.partner != 0) {
            const auto written =
                std::find_if(m_framesAwaited.begin(), m_framesAwaited.end(),
                             [&](const auto& entry) { return entry.first == front.partner; });
            if (written != m_framesAwaited.end()) {
                partnerFrame = written->second;
                m_framesAwaited.erase(written);
            } else {
                for (size_t i = 1; i < m_held.size(); ++i) {
                    if (m_held[i].id != front.partner) continue;
                    // Its frame is known once nothing can come before it.
                    if (!all && m_held[i].packet.stampUs > untilUs) return;
                    partnerFrame = m_frames + 1 + static_cast<uint32_t>(i);
                    partnerToCome = true;
                    break;
                }
            }
        }
        write(front.packet, partnerFrame);
        if (partnerToCome) m_framesAwaited.emplace_back(front.id, m_frames);
        m_held.pop_front();
    }
}

void CaptureWriter::write(const CapturePacket& packet, uint32_t partnerFrame) {
    const int64_t wallUs = m_wallAtZeroUs + static_cast<int64_t>(packet.stampUs);
    const auto length = static_cast<uint32_t>(packet.payload.size() + kCaptureHeaderBytes);
    std::vector<uint8_t> record;
    record.reserve(16 + length);
    putLe32(record, static_cast<uint32_t>(wallUs / 1'000'000));
    putLe32(record, static_cast<uint32_t>(wallUs % 1'000'000));
    putLe32(record, length);
    putLe32(record, length);
    record.push_back(packet.pseudo);
    record.push_back(static_cast<uint8_t>(kCaptureHeaderBytes));
    putLe32(record, packet.flags);
    putLe32(record, partnerFrame);
    putLe32(record, latencyField(packet.latencyUs));
    putLe32(record, latencyField(packet.latencyLastUs));
    record.insert(record.end(), packet.payload.begin(), packet.payload.end());
    ++m_frames;
    if (!m_failed && !m_file.write(std::string_view(reinterpret_cast<const char*>(record.data()),
                                                    record.size())))
        m_failed = true;
}

void CaptureWriter::packet(uint64_t stampUs, uint8_t pseudo, Bytes payload) {
    CapturePacket packet;
    packet.stampUs = stampUs;
    packet.pseudo = pseudo;
    packet.payload.assign(payload.begin(), payload.end());
    add(packet);
}

void CaptureWriter::note(uint64_t stampUs, const std::string& text) {
    packet(stampUs, kCaptureNote, textBytes(text));
}

void capturePackets(const MonitorEvent& e,
                    const std::function<void(const CapturePacket&)>& packet) {
    CapturePacket p;
    switch (e.kind) {
    case MonitorEvent::Kind::Exchange: {
        p.latencyUs = e.latencyUs;
        p.latencyLastUs = e.latencyLastUs;
        p.stampUs = e.command.lastUs;
        p.pseudo = faultBits(e.command.flags);
        p.flags = e.command.flags;
        p.answeredByNext = true;
        p.payload = e.command.bytes;
        packet(p);
        p.stampUs = e.reply.lastUs;
        p.pseudo = kCaptureFromDevice | kCapturePaired | faultBits(e.reply.flags);
        if ((e.flags & kFlagOverBudget) != 0) p.pseudo |= kCaptureOverBudget;
        p.flags = e.flags;
        p.answeredByNext = false;
        p.payload = e.reply.bytes;
        packet(p);
        break;
    }
    case MonitorEvent::Kind::Command:
        p.stampUs = e.command.lastUs;
        p.pseudo = faultBits(e.flags);
        p.flags = e.flags;
        p.payload = e.command.bytes;
        packet(p);
        break;
    case MonitorEvent::Kind::Reply:
        p.stampUs = e.reply.lastUs;
        p.pseudo = kCaptureFromDevice | faultBits(e.flags);
        p.flags = e.flags;
        p.payload = e.reply.bytes;
        packet(p);
        break;
    case MonitorEvent::Kind::Stray:
        p.stampUs = e.stampUs;
        p.pseudo = static_cast<uint8_t>((e.sender == Sender::Device ? kCaptureFromDevice : 0) |
                                        kCaptureUnframed);
        p.flags = e.flags;
        p.payload = e.bytes;
        packet(p);
        break;
    case MonitorEvent::Kind::LineError:
    case MonitorEvent::Kind::PortGone: {
        const std::string text = std::string(eventKindWord(e.kind)) + ": " + e.note;
        p.stampUs = e.stampUs;
        p.pseudo = kCaptureNote;
        p.flags = e.flags;
        p.payload.assign(text.begin(), text.end());
        packet(p);
        break;
    }
    }
}

void CaptureWriter::event(const MonitorEvent& e) {
    uint64_t commandId = 0;
    capturePackets(e, [&](const CapturePacket& p) {
        const uint64_t id = m_nextId++;
        if (p.answeredByNext) {
            commandId = id;
            add(p, id, id + 1);
        } else {
            add(p, id, commandId);
            commandId = 0;
        }
    });
}

bool CaptureWriter::close() {
    if (!m_file.isOpen()) return !m_failed;
    flush(0, true);
    if (m_failed) {
        m_file.abandon();
        return false;
    }
    if (!m_file.commit()) m_failed = true;
    return !m_failed;
}

void CaptureRing::add(Packet packet) {
    if (m_capacity == 0) return;
    if (m_packets.size() >= m_capacity) m_packets.pop_front();
    m_packets.push_back(std::move(packet));
}

void CaptureRing::event(const MonitorEvent& e) {
    uint64_t commandId = 0;
    capturePackets(e, [&](const CapturePacket& p) {
        const uint64_t id = m_nextId++;
        if (p.answeredByNext) {
            commandId = id;
            add(Packet{p, id, id + 1});
        } else {
            add(Packet{p, id, commandId});
            commandId = 0;
        }
    });
}

void CaptureRing::note(uint64_t stampUs, const std::string& text) {
    CapturePacket packet;
    packet.stampUs = stampUs;
    packet.pseudo = kCaptureNote;
    packet.payload.assign(text.begin(), text.end());
    if (!m_header) {
        m_header = Packet{packet, 0, 0};
        return;
    }
    add(Packet{packet, 0, 0});
}

bool CaptureRing::save(const std::string& path, int64_t wallClockAtZeroUs,
                       std::string& error) const {
    CaptureWriter writer;
    if (!writer.open(path, wallClockAtZeroUs, error, OutputFile::Mode::Replace)) return false;
    if (m_header) writer.add(m_header->packet);
    for (const Packet& packet : m_packets)
        writer.add(packet.packet, packet.id, packet.partner);
    if (writer.close()) return true;
    error = writer.error().empty() ? "writing failed" : writer.error();
    return false;
}

void CaptureRing::clear() {
    m_header.reset();
    m_packets.clear();
}

} // namespace deckhand
