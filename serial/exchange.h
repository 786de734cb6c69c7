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

// What a failed write or read says of the device: whether it has gone away
// (unplugged, hung up), as opposed to a line that is merely quiet.
struct LineLoss {
    bool gone = false;
    // The errno that said so (EIO, ENXIO or ENODEV); 0 when only poll() saw
    // the hang-up.
    int error = 0;
};

// Flushes pending input, then writes `message` in one write(). Returns what
// write() returned (the caller reports a short count). When the write fails
// and `loss` is given, it says whether the device has gone away.
ssize_t sendMessage(Syscalls& calls, int fd, Bytes message, LineLoss* loss = nullptr);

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
    // The device went away: a read failed with EIO, ENXIO or ENODEV, or came
    // back empty at once with poll() reporting a hang-up. Reception ends there
    // (Silent or Short by the count) instead of waiting out the deadline.
    LineLoss loss;
};

// Reads one reply into `buffer` (at least 18 bytes). The first read waits as
// the line's settings say; the rest are read only for the missing bytes, and
// none is started once `deadline` microseconds have passed since the start,
// nor after a read that shows the device gone.
Reply receiveReply(Syscalls& calls, Clock& clock, int fd, std::span<uint8_t> buffer,
                   uint64_t deadline = kReplyDeadlineMicroseconds);

// How long one read of the line waits for a byte (VTIME 5): the wait the
// event-driven reception puts in place of a read that blocks.
inline constexpr uint64_t kReadWaitMicroseconds = 500000;

// The reception receiveReply makes, taken one read at a time so that an
// event loop can wait between the reads: each read is one readReady(), made
// when the line is readable or its wait (kReadWaitMicroseconds) has run out,
// and the rules, clock readings and reads are receiveReply's.
class ReplyReception {
public:
    ReplyReception(Syscalls& calls, Clock& clock, int fd, std::span<uint8_t> buffer,
                   uint64_t deadline = kReplyDeadlineMicroseconds);

    enum class Step {
        Done,     // reply() is final
        Read,     // a read was made: the next wait starts now
        KeepWait, // the line woke without a byte or a loss: the same wait goes on
    };

    // Reads the start time. Done at once only for an empty buffer.
    Step begin();
    // One read after a wait: `waitOver` when the wait ran out, false when
    // the line became readable.
    Step advance(bool waitOver);
    const Reply& reply() const { return m_reply; }

private:
    Step finish(ReplyOutcome outcome);

    Syscalls& m_calls;
    Clock& m_clock;
    int m_fd;
    std::span<uint8_t> m_buffer;
    uint64_t m_deadline;
    uint64_t m_startTime = 0;
    int32_t m_received = 0;
    int32_t m_expected = 0;
    Reply m_reply;
};

} // namespace deckhand
