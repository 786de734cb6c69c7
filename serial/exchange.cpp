// SPDX-License-Identifier: MIT
// One exchange on an open line.
#include "serial/exchange.h"

#include <algorithm>
#include <cerrno>
#include <termios.h>

namespace deckhand {

namespace {

// The errors a call on a line gets once its device is gone for good.
bool goneError(int error) {
    return error == EIO || error == ENXIO || error == ENODEV;
}

// After a call that failed with `error` (0: a read that came back empty),
// asks whether the device is gone. A quiet line keeps its descriptor
// without a hang-up, so only the error or poll() can tell the two apart.
LineLoss lossAfter(Syscalls& calls, int fd, int error) {
    if (goneError(error)) return {true, error};
    if (calls.pollHangup(fd)) return {true, 0};
    return {};
}

} // namespace

ssize_t sendMessage(Syscalls& calls, int fd, Bytes message, LineLoss* loss) {
    calls.tcflush(fd, TCIFLUSH);
    const ssize_t written = calls.write(fd, message.data(), message.size());
    if (written < 0 && loss != nullptr) *loss = lossAfter(calls, fd, errno);
    return written;
}

Reply receiveReply(Syscalls& calls, Clock& clock, int fd, std::span<uint8_t> buffer,
                   uint64_t deadline) {
    Reply reply;
    const uint64_t startTime = clock.microseconds();
    if (buffer.empty()) {
        reply.stopTime = clock.microseconds();
        return reply;
    }
    const ssize_t first = calls.read(fd, buffer.data(), 1);
    if (first <= 0) {
        reply.loss = lossAfter(calls, fd, first < 0 ? errno : 0);
        reply.stopTime = clock.microseconds();
        return reply;
    }

    uint64_t now = clock.microseconds();
    const auto expected = std::min(messageLength(buffer[0]), static_cast<int>(buffer.size()));
    int32_t received = 1;
    reply.expected = expected;
    while (received < expected) {
        if (now >= startTime + deadline) {
            reply.outcome = ReplyOutcome::Short;
            reply.count = received;
            reply.stopTime = clock.microseconds();
            return reply;
        }
        const ssize_t got =
            calls.read(fd, buffer.data() + received, static_cast<size_t>(expected - received));
        if (got > 0) {
            received += static_cast<int32_t>(got);
        } else {
            // A hung-up line answers every read at once with nothing: stop
            // here rather than spin until the deadline.
            reply.loss = lossAfter(calls, fd, got < 0 ? errno : 0);
            if (reply.loss.gone) {
                reply.outcome = ReplyOutcome::Short;
                reply.count = received;
                reply.stopTime = clock.microseconds();
                return reply;
            }
        }
        now = clock.microseconds();
    }
    reply.outcome = ReplyOutcome::Complete;
    reply.count = received;
    reply.stopTime = clock.microseconds();
    return reply;
}

ReplyReception::ReplyReception(Syscalls& calls, Clock& clock, int fd, std::span<uint8_t> buffer,
                               uint64_t deadline)
    : m_calls(calls), m_clock(clock), m_fd(fd), m_buffer(buffer), m_deadline(deadline) {}

ReplyReception::Step ReplyReception::finish(ReplyOutcome outcome) {
    m_reply.outcome = outcome;
    m_reply.count = m_received;
    m_reply.stopTime = m_clock.microseconds();
    return Step::Done;
}

ReplyReception::Step ReplyReception::begin() {
    m_reply = {};
    m_received = 0;
    m_expected = 0;
    m_startTime = m_clock.microseconds();
    if (m_buffer.empty()) return finish(ReplyOutcome::Silent);
    return Step::Read;
}

ReplyReception::Step ReplyReception::advance(bool waitOver) {
    if (m_received == 0) {
        const ssize_t first = m_calls.readReady(m_fd, m_buffer.data(), 1);
        if (first <= 0) {
            const LineLoss loss = lossAfter(m_calls, m_fd, first < 0 ? errno : 0);
            // Readable, yet nothing and no loss (a network line's Telnet
            // commands): the first read has not ended.
            if (!waitOver && !loss.gone) return Step::KeepWait;
            m_reply.loss = loss;
            return finish(ReplyOutcome::Silent);
        }
        m_expected = std::min(messageLength(m_buffer[0]), static_cast<int>(m_buffer.size()));
        m_reply.expected = m_expected;
        m_received = 1;
    } else {
        const ssize_t got = m_calls.readReady(m_fd, m_buffer.data() + m_received,
                                              static_cast<size_t>(m_expected - m_received));
        if (got > 0) {
            m_received += static_cast<int32_t>(got);
        } else {
            m_reply.loss = lossAfter(m_calls, m_fd, got < 0 ? errno : 0);
            if (m_reply.loss.gone) return finish(ReplyOutcome::Short);
            if (!waitOver) return Step::KeepWait;
        }
    }
    const uint64_t now = m_clock.microseconds();
    if (m_received >= m_expected) return finish(ReplyOutcome::Complete);
    if (now >= m_startTime + m_deadline) return finish(ReplyOutcome::Short);
    return Step::Read;
}

} // namespace deckhand
