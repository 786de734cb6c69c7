// SPDX-License-Identifier: MIT
// One exchange on an open line: discard pending input and write a message,
// then read one reply framed by its first byte within a deadline.
#pragma once

#include "protocol/messages.h"
#include "serial/clock.h"
#include "serial/syscalls.h"

#include <cstdint>
#include <span>

namespace deckhand {

// How long a reply may take from the start of reading it.
inline constexpr uint64_t kReplyDeadlineMicroseconds = 500000;

// Flushes pending input, then writes `message` in one write(). Returns what
// write() returned (the caller reports a short count).
ssize_t sendMessage(Syscalls& calls, int fd, Bytes message);

enum class ReplyOutcome {
    Complete, // as many bytes as the first byte announces
    Silent,   // not even a first byte
    Short,    // a first byte, but not the rest before the deadline
};

struct Reply {
    ReplyOutcome outcome = ReplyOutcome::Silent;
    int32_t count = 0;     // bytes in the buffer
    int32_t expected = 0;  // bytes the first byte announced (0 when silent)
    uint64_t stopTime = 0; // clock reading at the end of reception
};

// Reads one reply into `buffer` (at least 18 bytes). The first read waits as
// the line's settings say; the rest are read only for the missing bytes, and
// none is started once `deadline` microseconds have passed since the start.
Reply receiveReply(Syscalls& calls, Clock& clock, int fd, std::span<uint8_t> buffer,
                   uint64_t deadline = kReplyDeadlineMicroseconds);

} // namespace deckhand
