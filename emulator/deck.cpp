// SPDX-License-Identifier: MIT
#include "emulator/deck.h"

#include <algorithm>
#include <cstdio>

namespace deckhand::emulator {

namespace {

constexpr int64_t kDayUs = 86'400LL * 1'000'000LL;

constexpr uint8_t bcd(int value) {
    return static_cast<uint8_t>(((value / 10) << 4) | (value % 10));
}

size_t frameLength(uint8_t firstByte) {
    return static_cast<size_t>(firstByte & 0x0F) + 3;
}

std::vector<uint8_t> sealed(std::vector<uint8_t> message) {
    message.push_back(checksum(message));
    return message;
}

std::vector<uint8_t> nak(uint8_t errorBits) {
    return sealed({0x11, 0x12, errorBits});
}

int speedOf(Transport transport) {
    switch (transport) {
    case Transport::Playing:
    case Transport::Recording: return 1;
    case Transport::FastForward: return kWindSpeed;
    case Transport::Rewinding: return -kWindSpeed;
    case Transport::Stopped:
    case Transport::Ejected: break;
    }
    return 0;
}

} // namespace

uint8_t checksum(std::span<const uint8_t> bytes) {
    unsigned sum = 0;
    for (uint8_t b : bytes)
        sum += b;
    return static_cast<uint8_t>(sum & 0xFF);
}

std::string traceLine(const TraceRecord& record) {
    std::string line = std::to_string(record.microseconds);
    char hex[4];
    for (uint8_t b : record.bytes) {
        std::snprintf(hex, sizeof hex, " %02x", b);
        line += hex;
    }
    return line;
}

Deck::Deck(DeckOptions options) : m_options(options) {
    setTransport(Transport::Stopped, 0);
}

void Deck::setOptions(const DeckOptions& options) {
    m_options = options;
}

void Deck::receive(std::span<const uint8_t> bytes, uint64_t nowUs) {
    for (uint8_t b : bytes) {
        dropStalled(nowUs);
        m_partial.push_back(b);
        m_lastByteUs = nowUs;
        m_quietSinceUs = nowUs;
        if (m_partial.size() == frameLength(m_partial[0])) complete(nowUs);
    }
}

void Deck::advance(uint64_t nowUs) {
    dropStalled(nowUs);
}

void Deck::resumeInput(uint64_t nowUs) {
    m_quietSinceUs = std::max(m_quietSinceUs, nowUs);
}

void Deck::dropStalled(uint64_t nowUs) {
    if (m_partial.empty() || nowUs <= m_quietSinceUs + m_options.interByteTimeoutUs) return;
    m_trace.push_back({m_lastByteUs, m_partial});
    m_partial.clear();
}

void Deck::complete(uint64_t nowUs) {
    std::vector<uint8_t> command;
    command.swap(m_partial);
    m_trace.push_back({nowUs, command});

    const std::span<const uint8_t> body(command.data(), command.size() - 1);
    std::vector<uint8_t> reply;
    if (checksum(body) != command.back())
        reply = nak(kNakChecksumError);
    else if (m_options.nakAll)
        reply = nak(kNakUnknownCommand);
    else
        reply = respond(command, nowUs);

    if (m_options.silent) return;
    if (m_options.badChecksum && !reply.empty()) reply.back() = static_cast<uint8_t>(~reply.back());
    if (m_options.truncate && *m_options.truncate < reply.size()) reply.resize(*m_options.truncate);

    // Replies never overtake one another: each starts after the one before,
    // keeping the slow-byte gap.
    uint64_t start = nowUs + m_options.latencyUs;
    if (!m_output.empty()) start = std::max(start, m_output.back().dueUs + m_options.slowBytesUs);
    if (m_options.garbage) {
        queue(kGarbage, start, m_options.slowBytesUs);
        start = m_output.back().dueUs + m_options.slowBytesUs;
    }
    if (!reply.empty()) {
        queue(reply, start, m_options.slowBytesUs);
        if (m_options.lateReplyUs) queue(reply, m_output.back().dueUs + *m_options.lateReplyUs, 0);
    }
    dropOldestReplies();
}

void Deck::queue(std::span<const uint8_t> bytes, uint64_t startUs, uint64_t gapUs) {
    uint64_t due = startUs;
    bool first = true;
    for (uint8_t b : bytes) {
        m_output.push_back({due, b, first});
        due += gapUs;
        first = false;
    }
}

void Deck::dropOldestReplies() {
    if (m_output.size() <= kMaxQueuedOutput) return;
    // The rest of a reply already partly taken stays, so that the line never
    // carries a reply cut short; the whole ones after it go, oldest first.
    auto first = m_output.begin();
    while (first != m_output.end() && !first->startsReply)
        ++first;
    auto last = first;
    while (last != m_output.end() &&
           m_output.size() - static_cast<size_t>(last - first) > kMaxQueuedOutput) {
        do
            ++last;
        while (last != m_output.end() && !last->startsReply);
        ++m_droppedReplies;
    }
    m_output.erase(first, last);
}

std::vector<uint8_t> Deck::takeDue(uint64_t nowUs, size_t limit) {
    std::vector<uint8_t> due;
    while (!m_output.empty() && m_output.front().dueUs <= nowUs && due.size() < limit) {
        due.push_back(m_output.front().byte);
        m_output.pop_front();
    }
    return due;
}

std::optional<uint64_t> Deck::nextEventUs() const {
    std::optional<uint64_t> next = partialDeadlineUs();
    if (!m_output.empty())
        next = next ? std::min(*next, m_output.front().dueUs) : m_output.front().dueUs;
    return next;
}

std::optional<uint64_t> Deck::partialDeadlineUs() const {
    if (m_partial.empty()) return std::nullopt;
    return m_quietSinceUs + m_options.interByteTimeoutUs + 1;
}

std::vector<TraceRecord> Deck::takeTrace() {
    std::vector<TraceRecord> taken;
    taken.swap(m_trace);
    return taken;
}

std::vector<uint8_t> Deck::respond(std::span<const uint8_t> command, uint64_t nowUs) {
    if (command.size() < 3) return nak(kNakUnknownCommand);
    const uint8_t cmd1 = command[0];
    const uint8_t cmd2 = command[1];

    if (cmd1 == 0x00 && cmd2 == 0x11)
        return sealed({0x12, 0x11, static_cast<uint8_t>(m_options.deviceType >> 8),
                       static_cast<uint8_t>(m_options.deviceType & 0xFF)});

    if (cmd1 == 0x20) {
        std::optional<Transport> next;
        switch (cmd2) {
        case 0x00: next = Transport::Stopped; break;
        case 0x01: next = Transport::Playing; break;
        case 0x02: next = Transport::Recording; break;
        case 0x0F: next = Transport::Ejected; break;
        case 0x10: next = Transport::FastForward; break;
        case 0x20: next = Transport::Rewinding; break;
        default: break;
        }
        if (!next) return nak(kNakUnknownCommand);
        setTransport(*next, nowUs);
        return {0x10, 0x01, 0x11};
    }

    if (cmd1 == 0x61 && cmd2 == 0x0C && (command[2] == 0x01 || command[2] == 0x02)) {
        const Timecode tc = timecode(nowUs);
        return sealed({0x74, static_cast<uint8_t>(command[2] == 0x01 ? 0x04 : 0x06), bcd(tc.frames),
                       bcd(tc.seconds), bcd(tc.minutes), bcd(tc.hours)});
    }

    if (cmd1 == 0x61 && cmd2 == 0x20) {
        const int start = command[2] >> 4;
        const int count = command[2] & 0x0F;
        std::vector<uint8_t> reply = {static_cast<uint8_t>(0x70 | count), 0x20};
        for (int i = start; i < start + count; ++i)
            reply.push_back(statusByte(i));
        return sealed(std::move(reply));
    }

    return nak(kNakUnknownCommand);
}

void Deck::setTransport(Transport transport, uint64_t nowUs) {
    m_tapeUs = tapeUsAt(nowUs);
    m_sinceUs = std::max(m_sinceUs, nowUs);
    m_transport = transport;

    // Status byte 0 bit 5: cassette out. Byte 1: play 0x01, record 0x02,
    // fast forward 0x04, rewind 0x08, eject 0x10, stop 0x20.
    m_status.fill(0);
    switch (transport) {
    case Transport::Stopped: m_status[1] = 0x20; break;
    case Transport::Playing: m_status[1] = 0x01; break;
    case Transport::Recording: m_status[1] = 0x03; break;
    case Transport::FastForward: m_status[1] = 0x04; break;
    case Transport::Rewinding: m_status[1] = 0x08; break;
    case Transport::Ejected:
        m_status[0] = 0x20;
        m_status[1] = 0x30;
        break;
    }
}

int64_t Deck::tapeUsAt(uint64_t nowUs) const {
    // A clock reading older than the last change leaves the tape where it was.
    const int64_t elapsed = nowUs > m_sinceUs ? static_cast<int64_t>(nowUs - m_sinceUs) : 0;
    const int64_t moved = (elapsed % kDayUs) * speedOf(m_transport);
    return ((m_tapeUs + moved) % kDayUs + kDayUs) % kDayUs;
}

Timecode Deck::timecode(uint64_t nowUs) const {
    const int64_t fps = m_options.fps == 30 ? 30 : 25;
    const int64_t frames = tapeUsAt(nowUs) * fps / 1'000'000;
    Timecode tc;
    tc.frames = static_cast<int>(frames % fps);
    tc.seconds = static_cast<int>(frames / fps % 60);
    tc.minutes = static_cast<int>(frames / (fps * 60) % 60);
    tc.hours = static_cast<int>(frames / (fps * 3600) % 24);
    return tc;
}

uint8_t Deck::statusByte(int index) const {
    return index >= 0 && index < static_cast<int>(m_status.size()) ? m_status[index] : 0;
}

} // namespace deckhand::emulator
