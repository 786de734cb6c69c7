// SPDX-License-Identifier: MIT
// The emulated deck's reception: bytes framed into commands, replies timed and traced.
#include "emulator/deck.h"

#include "emulator/deck_internal.h"
#include "emulator/replay.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace deckhand::emulator {

namespace {

size_t frameLength(uint8_t firstByte) {
    return static_cast<size_t>(firstByte & 0x0F) + 3;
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

Deck::Deck(DeckOptions options)
    : m_options(std::move(options)), m_userBits(m_options.userBits), m_random(m_options.seed) {
    // Rounded up, so that the frame read back is the frame asked for at 30 fps
    // too, where a frame is not a whole number of microseconds.
    m_tapeUs = frameToUs(m_options.startFrame);
    setTransport(m_options.tapeOut ? Transport::Ejected : Transport::Stopped, 0);
}

uint64_t Deck::draw(const ReplyTime& time) {
    switch (time.kind) {
    case ReplyTime::Kind::None: return 0;
    case ReplyTime::Kind::Fixed: return time.fixedUs;
    case ReplyTime::Kind::Uniform:
        return std::uniform_int_distribution<uint64_t>(time.minUs, time.maxUs)(m_random);
    case ReplyTime::Kind::Normal: {
        const double drawn =
            std::normal_distribution<double>(time.meanUs, time.deviationUs)(m_random);
        return std::clamp(static_cast<uint64_t>(std::max(0.0, drawn)), time.minUs, time.maxUs);
    }
    }
    return 0;
}

uint64_t Deck::replyDelayUs(uint8_t group) {
    const ReplyTime& own = m_options.replyTimeByGroup[group & 0x07];
    uint64_t delay = draw(own.kind != ReplyTime::Kind::None ? own : m_options.replyTime);
    if (m_options.lateShare > 0 &&
        std::uniform_real_distribution<double>(0.0, 1.0)(m_random) < m_options.lateShare)
        delay = std::uniform_int_distribution<uint64_t>(m_options.lateMinUs,
                                                        m_options.lateMaxUs)(m_random);
    return delay;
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
    const bool whole = checksum(body) == command.back();
    if (whole && m_options.replay) {
        if (const auto recorded = m_options.replay->answer(command)) {
            if (recorded->reply) queueAfter(*recorded->reply, nowUs + recorded->latencyUs);
            return;
        }
    }
    std::vector<uint8_t> reply;
    if (!whole)
        reply = detail::nak(kNakChecksumError);
    else if (m_options.nakAll)
        reply = detail::nak(kNakUnknownCommand);
    else
        reply = respond(command, nowUs);

    if (m_options.silent) return;
    if (m_options.badChecksum && !reply.empty()) reply.back() = static_cast<uint8_t>(~reply.back());
    if (m_options.truncate && *m_options.truncate < reply.size()) reply.resize(*m_options.truncate);

    // Replies never overtake one another: each starts after the one before,
    // keeping the slow-byte gap.
    uint64_t start =
        nowUs + m_options.latencyUs + replyDelayUs(static_cast<uint8_t>(command[0] >> 4));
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

void Deck::queueAfter(std::span<const uint8_t> reply, uint64_t startUs) {
    if (!m_output.empty()) startUs = std::max(startUs, m_output.back().dueUs);
    queue(reply, startUs, 0);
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

} // namespace deckhand::emulator
