// SPDX-License-Identifier: MIT
// Fuzzes receiveReply against a line and a clock the input scripts, and checks its rules.
//
// The input is a script: each read() takes an action byte (low three bits:
// 0-3 hand out 1 + (byte >> 3) bytes from the script, at most as many as
// asked, 4 is a silent line, 5 EIO, 6 EAGAIN, 7 EINTR), each clock reading
// takes one byte and moves the clock on by its square times 8 microseconds.
// The first byte of all picks the buffer size. Each question whether the line
// has hung up takes one byte (odd: it has). Once the script is spent the
// line is silent and has not hung up, and the clock moves 100 ms a reading,
// so every run ends.
#include "serial/exchange.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using deckhand::Reply;
using deckhand::ReplyOutcome;

constexpr int kFd = 7;
constexpr uint8_t kCanary = 0xA5;
constexpr uint64_t kStart = 1'000'000;

[[noreturn]] void violated(const char* rule) {
    std::fprintf(stderr, "reception rule broken: %s\n", rule);
    std::abort();
}

void check(bool holds, const char* rule) {
    if (!holds) violated(rule);
}

class Script {
public:
    Script(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool empty() const { return m_at >= m_size; }
    uint8_t next() { return empty() ? 0 : m_data[m_at++]; }
    size_t take(uint8_t* to, size_t count) {
        size_t n = 0;
        for (; n < count && !empty(); ++n)
            to[n] = m_data[m_at++];
        return n;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

class ScriptedClock final : public deckhand::Clock {
public:
    explicit ScriptedClock(Script& script) : m_script(script) {}
    uint64_t microseconds() override {
        if (readings == 0) {
            first = m_now;
        } else if (m_script.empty()) {
            m_now += 100'000;
        } else {
            const uint64_t step = m_script.next();
            m_now += step * step * 8;
        }
        ++readings;
        beforeLast = last;
        last = m_now;
        return m_now;
    }
    uint64_t first = 0;
    uint64_t beforeLast = 0;
    uint64_t last = 0;
    int readings = 0;

private:
    Script& m_script;
    uint64_t m_now = kStart;
};

class ScriptedLine final : public deckhand::Syscalls {
public:
    ScriptedLine(Script& script, ScriptedClock& clock, uint8_t* buffer, size_t size)
        : m_script(script), m_clock(clock), m_buffer(buffer), m_size(size) {}

    ssize_t read(int fd, void* to, size_t count) override {
        auto* at = static_cast<uint8_t*>(to);
        check(fd == kFd, "reads the line it was given");
        check(count > 0, "asks for at least one byte");
        check(at >= m_buffer && at < m_buffer + m_size, "reads start inside the buffer");
        check(count <= static_cast<size_t>(m_buffer + m_size - at), "reads end inside the buffer");
        if (reads == 0) {
            check(at == m_buffer && count == 1, "the first read asks for the first byte");
            check(m_clock.readings == 1, "the start is read before the first read");
        } else {
            check(given > 0, "no read after a silent first read");
            check(at == m_buffer + given, "each read goes on from the bytes received");
            check(static_cast<int>(given + count) == expected,
                  "each read after the first asks for the missing bytes only");
            check(m_clock.last < m_clock.first + deckhand::kReplyDeadlineMicroseconds,
                  "no read starts after the deadline");
        }
        ++reads;

        const uint8_t action = m_script.empty() ? 4 : m_script.next();
        ssize_t result = 0;
        switch (action & 7) {
        case 0:
        case 1:
        case 2:
        case 3: {
            const size_t want = std::min<size_t>(count, 1 + (action >> 3));
            result = static_cast<ssize_t>(m_script.take(at, want));
            break;
        }
        case 4: result = 0; break;
        case 5:
            errno = EIO;
            result = -1;
            break;
        case 6:
            errno = EAGAIN;
            result = -1;
            break;
        default:
            errno = EINTR;
            result = -1;
            break;
        }
        lastResult = result;
        lastError = result < 0 ? errno : 0;
        if (result > 0) {
            if (given == 0) expected = deckhand::messageLength(at[0]);
            handedOut.insert(handedOut.end(), at, at + result);
            given += static_cast<size_t>(result);
        }
        return result;
    }

    bool pollHangup(int fd) override {
        check(fd == kFd, "asks about the line it was given");
        check(lastResult <= 0, "asks whether the line hung up only after a read brought nothing");
        ++hangupQuestions;
        lastHangup = !m_script.empty() && (m_script.next() & 1) != 0;
        return lastHangup;
    }

    int reads = 0;
    ssize_t lastResult = 1;
    int lastError = 0;
    int hangupQuestions = 0;
    bool lastHangup = false;
    size_t given = 0;
    int expected = 0;
    std::vector<uint8_t> handedOut;

private:
    Script& m_script;
    ScriptedClock& m_clock;
    uint8_t* m_buffer;
    size_t m_size;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Script script(data, size);
    // The controller's buffer is 256 bytes; the least receiveReply takes is 18.
    const size_t bufferSize = 18 + script.next() % (256 - 18 + 1);
    // Exactly the size, so that AddressSanitizer also sees a step outside it.
    std::vector<uint8_t> buffer(bufferSize, kCanary);

    ScriptedClock clock(script);
    ScriptedLine line(script, clock, buffer.data(), buffer.size());
    const Reply reply = deckhand::receiveReply(line, clock, kFd, buffer);

    check(line.reads >= 1, "the line is read");
    check(reply.stopTime == clock.last, "the stop time is the last clock reading");
    check(reply.count >= 0 && static_cast<size_t>(reply.count) == line.given,
          "the count is what the line handed out");
    check(line.given == 0 || std::memcmp(buffer.data(), line.handedOut.data(), line.given) == 0,
          "the buffer holds the bytes in the order they came");
    for (size_t i = line.given; i < buffer.size(); ++i)
        check(buffer[i] == kCanary, "nothing past the bytes received is written");

    switch (reply.outcome) {
    case ReplyOutcome::Silent:
        check(line.given == 0 && reply.count == 0 && reply.expected == 0,
              "a silent reply has no bytes and announces none");
        check(line.reads == 1, "a silent first read ends the reception");
        break;
    case ReplyOutcome::Complete:
        check(reply.expected == line.expected && reply.count == reply.expected,
              "a complete reply has as many bytes as its first byte announces");
        break;
    case ReplyOutcome::Short:
        check(reply.expected == line.expected && reply.count >= 1 && reply.count < reply.expected,
              "a short reply has a first byte and fewer bytes than it announces");
        check(reply.loss.gone ||
                  clock.beforeLast >= clock.first + deckhand::kReplyDeadlineMicroseconds,
              "a reply is short only once the deadline has passed or the line is lost");
        break;
    }
    check(reply.count <= reply.expected || reply.outcome == ReplyOutcome::Silent,
          "never more bytes than announced");
    if (reply.loss.gone) {
        const bool goneError =
            line.lastError == EIO || line.lastError == ENXIO || line.lastError == ENODEV;
        check(line.lastResult <= 0 && (goneError || line.lastHangup),
              "the line is lost only after a read that says so or a hang-up");
        check(reply.outcome != ReplyOutcome::Complete, "a lost line ends the reply short");
    }
    return 0;
}
