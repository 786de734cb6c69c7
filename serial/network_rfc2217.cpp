// SPDX-License-Identifier: MIT
// RFC 2217 on a network line: asking the server's port for the line's settings and checking its
// answers.
#include "serial/network_connect.h"
#include "serial/network_syscalls.h"

#include "protocol/format.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

namespace deckhand {

namespace {

// Turns termios settings into an RFC 2217 request and holds the server to them. askForSettings
// translates the flags and calls negotiate only when the result differs from what the line last
// agreed. negotiate waits for the server to accept the COM-PORT option, sends four requests
// together, waits for four answers and compares each with what was asked. The answers arrive
// through pump, which fills `line.in`, and the waits look for them there.
uint8_t dataSizeOf(tcflag_t cflag) {
    switch (cflag & CSIZE) {
    case CS5: return 5;
    case CS6: return 6;
    case CS7: return 7;
    default: return 8;
    }
}

const char* parityName(uint8_t parity) {
    switch (parity) {
    case telnet::kParityNone: return "none";
    case telnet::kParityOdd: return "odd";
    case telnet::kParityEven: return "even";
    default: return "unknown";
    }
}

// The bytes 00 00 96 00 give 0x9600, which is 38400. Fewer than four bytes give a value too, so
// the caller has to check the length itself.
uint32_t bigEndian(const std::vector<uint8_t>& bytes) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4 && i < bytes.size(); ++i)
        value = (value << 8U) | bytes[i];
    return value;
}

} // namespace

int NetworkSyscalls::askForSettings(int fd, Line& line, const struct termios& attrs) {
    PortSettings wanted;
    // Only the output speed is asked for; an input speed that differs is not looked at.
    wanted.baud = static_cast<uint32_t>(speedToBaud(cfgetospeed(&attrs)));
    wanted.dataSize = dataSizeOf(attrs.c_cflag);
    // PARODD counts only with PARENB set; without it the parity is none, whatever PARODD says.
    wanted.parity = (attrs.c_cflag & PARENB) == 0   ? telnet::kParityNone
                    : (attrs.c_cflag & PARODD) != 0 ? telnet::kParityOdd
                                                    : telnet::kParityEven;
    wanted.stopSize = (attrs.c_cflag & CSTOPB) != 0 ? 2 : 1;
    // A failed negotiation is not tried again: the line is closed after
    // it, and its close has nothing to put back.
    if (line.negotiated != wanted && !line.negotiationFailed) {
        if (negotiate(fd, line, wanted) == -1) {
            line.negotiationFailed = true;
            return -1;
        }
    }
    return 0;
}

int NetworkSyscalls::negotiate(int fd, Line& line, const PortSettings& wanted) {
    const std::string where = networkHostAndPort(line.address);
    // One deadline covers both waits and the send between them, so a slow first answer leaves less
    // time for the rest.
    const Deadline deadline = deadlineIn(kNetworkTimeoutMs);
    // Reads the errno that waitFor left, so it must be called right after a failed wait, before
    // anything else can change errno.
    auto noAnswer = [&](const char* what) {
        if (line.closed || errno == ECONNRESET || errno == EPIPE)
            return fail(ECONNRESET, format("%s closed the connection", where.c_str()));
        if (errno != 0 && errno != ETIMEDOUT)
            return fail(errno,
                        format("connection to %s failed: %s", where.c_str(), std::strerror(errno)));
        return fail(ETIMEDOUT, format("no answer from %s to %s within %d s", where.c_str(), what,
                                      kNetworkTimeoutMs / 1000));
    };
    // Waits for `done`, reading the server until the deadline.
    auto waitFor = [&](auto done) {
        // The condition is tested before any read, so an answer that has already come in costs no
        // wait. A pump that times out with nothing read still returns true, and the next round
        // then finds the deadline passed.
        while (!done()) {
            const int left = millisecondsLeft(deadline);
            if (left == 0) {
                errno = ETIMEDOUT;
                return false;
            }
            // Clears what an earlier call left, so that noAnswer does not report an old error as
            // the cause.
            errno = 0;
            if (!pump(fd, line, left)) return false;
        }
        return true;
    };

    if (!waitFor([&] { return line.in.comPortAccepted.has_value(); }))
        return noAnswer("the COM-PORT option");
    if (!*line.in.comPortAccepted)
        return fail(EPROTO, format("%s refused the COM-PORT option (RFC 2217)", where.c_str()));

    // The speed goes out as four bytes, highest first: 38400 becomes 00 00 96 00 after the command
    // code.
    const uint8_t baud[] = {telnet::kSetBaudRate, static_cast<uint8_t>(wanted.baud >> 24U),
                            static_cast<uint8_t>(wanted.baud >> 16U),
                            static_cast<uint8_t>(wanted.baud >> 8U),
                            static_cast<uint8_t>(wanted.baud)};
    const uint8_t dataSize[] = {telnet::kSetDataSize, wanted.dataSize};
    const uint8_t parity[] = {telnet::kSetParity, wanted.parity};
    const uint8_t stopSize[] = {telnet::kSetStopSize, wanted.stopSize};
    const uint8_t codes[] = {telnet::kSetBaudRate, telnet::kSetDataSize, telnet::kSetParity,
                             telnet::kSetStopSize};
    // The server answers a command under its own code plus kServerOffset, which is also the key
    // NetworkReceiver files the answer under.
    auto answerCode = [](uint8_t code) {
        return static_cast<uint8_t>(code + telnet::kServerOffset);
    };
    // Answers left from an earlier negotiation would satisfy the wait below at once and be checked
    // against the new request, so they go before anything is sent.
    for (const uint8_t code : codes)
        line.in.answers.erase(answerCode(code));
    std::vector<uint8_t> request;
    for (const Bytes payload : {Bytes(baud), Bytes(dataSize), Bytes(parity), Bytes(stopSize)}) {
        const auto bytes = telnet::subnegotiation(telnet::kComPortOption, payload);
        request.insert(request.end(), bytes.begin(), bytes.end());
    }
    if (!sendAll(fd, line, request, millisecondsLeft(deadline)))
        return fail(errno, format("cannot talk to %s: %s", where.c_str(), std::strerror(errno)));
    // The answers may come in any order; this looks only at whether all four are there, and their
    // values are checked afterwards.
    const bool answered = waitFor([&] {
        return std::all_of(std::begin(codes), std::end(codes), [&](uint8_t code) {
            return line.in.answers.count(answerCode(code)) != 0;
        });
    });
    if (!answered) return noAnswer("the line settings");

    auto answer = [&](uint8_t code) { return line.in.answers[answerCode(code)]; };
    const uint32_t baudSet = bigEndian(answer(telnet::kSetBaudRate));
    // The length is tested as well as the value, because a two-byte answer 96 00 would also read
    // as 38400.
    if (answer(telnet::kSetBaudRate).size() != 4 || baudSet != wanted.baud)
        return fail(EPROTO, format("%s set %u baud when asked for %u", where.c_str(), baudSet,
                                   wanted.baud));
    const std::vector<uint8_t> dataSizeSet = answer(telnet::kSetDataSize);
    if (dataSizeSet.size() != 1 || dataSizeSet[0] != wanted.dataSize)
        return fail(EPROTO, format("%s refused %u data bits", where.c_str(), wanted.dataSize));
    const std::vector<uint8_t> paritySet = answer(telnet::kSetParity);
    if (paritySet.size() != 1 || paritySet[0] != wanted.parity)
        return fail(EPROTO,
                    format("%s refused %s parity", where.c_str(), parityName(wanted.parity)));
    const std::vector<uint8_t> stopSizeSet = answer(telnet::kSetStopSize);
    if (stopSizeSet.size() != 1 || stopSizeSet[0] != wanted.stopSize)
        return fail(EPROTO, format("%s refused %u stop bits", where.c_str(), wanted.stopSize));
    // Recorded only once all four answers match, so that askForSettings skips a later request for
    // the same settings. A failure above leaves the earlier value in place.
    line.negotiated = wanted;
    return 0;
}

} // namespace deckhand
