// SPDX-License-Identifier: MIT
// One exchange on an open line.
#include "serial/exchange.h"

#include <algorithm>
#include <termios.h>

namespace deckhand {

ssize_t sendMessage(Syscalls& calls, int fd, Bytes message) {
    calls.tcflush(fd, TCIFLUSH);
    return calls.write(fd, message.data(), message.size());
}

Reply receiveReply(Syscalls& calls, Clock& clock, int fd, std::span<uint8_t> buffer,
                   uint64_t deadline) {
    Reply reply;
    const uint64_t startTime = clock.microseconds();
    if (buffer.empty() || calls.read(fd, buffer.data(), 1) <= 0) {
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
        if (got > 0) received += static_cast<int32_t>(got);
        now = clock.microseconds();
    }
    reply.outcome = ReplyOutcome::Complete;
    reply.count = received;
    reply.stopTime = clock.microseconds();
    return reply;
}

} // namespace deckhand
