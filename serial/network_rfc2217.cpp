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
#include <poll.h>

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
    wanted.baud = static_cast<uint32_t>(speedToBaud(cfgetospeed(&attrs)));
    wanted.dataSize = dataSizeOf(attrs.c_cflag);
    wanted.parity = (attrs.c_cflag & PARENB) == 0   ? telnet::kParityNone
                    : (attrs.c_cflag & PARODD) != 0 ? telnet::kParityOdd
                                                    : telnet::kParityEven;
    wanted.stopSize = (attrs.c_cflag & CSTOPB) != 0 ? 2 : 1;
    // A failed negotiation is not tried again: the line is closed after
    // it, and its close has nothing to put back. Settings already asked
    // for are not asked again while the answers are awaited.
    if (line.negotiated == wanted || line.negotiationFailed) return 0;
    if (line.negotiating && line.negotiating->wanted == wanted) return 0;
    line.negotiating = Negotiation{wanted, false, deadlineIn(kNetworkTimeoutMs)};
    int state = advance(fd, line);
    // In the event loop the caller carries it on with continueSetup().
    if (m_setupInLoop) return state < 0 ? -1 : 0;
    while (state == 0) {
        const int left = millisecondsLeft(line.negotiating->deadline);
        const short events = line.in.outgoing.empty() ? POLLIN : POLLIN | POLLOUT;
        if (left > 0 && waitOn(fd, events, left, true) < 0) {
            const int error = errno;
            const bool asked = line.negotiating->asked;
            line.negotiating.reset();
            line.negotiationFailed = true;
            return noAnswer(line, asked ? "the line settings" : "the COM-PORT option", error);
        }
        state = advance(fd, line);
    }
    return state < 0 ? -1 : 0;
}

int NetworkSyscalls::continueSetup(int fd, int& waitMs) {
    waitMs = 0;
    Line* line = find(fd);
    if (line == nullptr || !line->negotiating) return 1;
    m_failure.clear();
    const int state = advance(fd, *line);
    if (state == 0) waitMs = millisecondsLeft(line->negotiating->deadline);
    return state;
}

int NetworkSyscalls::noAnswer(Line& line, const char* what, int error) {
    const std::string where = networkHostAndPort(line.address);
    if (line.closed || error == ECONNRESET || error == EPIPE)
        return fail(ECONNRESET, format("%s closed the connection", where.c_str()));
    if (error != 0 && error != ETIMEDOUT)
        return fail(error,
                    format("connection to %s failed: %s", where.c_str(), std::strerror(error)));
    return fail(ETIMEDOUT, format("no answer from %s to %s within %d s", where.c_str(), what,
                                  kNetworkTimeoutMs / 1000));
}

int NetworkSyscalls::advance(int fd, Line& line) {
    Negotiation& negotiation = *line.negotiating;
    const PortSettings& wanted = negotiation.wanted;
    const std::string where = networkHostAndPort(line.address);
    auto failed = [&](int result) {
        line.negotiating.reset();
        line.negotiationFailed = true;
        return result;
    };
    auto what = [&] { return negotiation.asked ? "the line settings" : "the COM-PORT option"; };

    // What stands on the socket now, bounded as tcflush is, so that a server
    // that never stops sending cannot hold the caller.
    for (int round = 0; round < 64; ++round) {
        size_t got = 0;
        errno = 0;
        if (!pump(fd, line, 0, &got, false)) return failed(noAnswer(line, what(), errno));
        if (got == 0) break;
    }
    sendQueued(fd, line);

    const uint8_t codes[] = {telnet::kSetBaudRate, telnet::kSetDataSize, telnet::kSetParity,
                             telnet::kSetStopSize};
    auto answerCode = [](uint8_t code) {
        return static_cast<uint8_t>(code + telnet::kServerOffset);
    };
    if (!negotiation.asked) {
        if (!line.in.comPortAccepted) {
            if (millisecondsLeft(negotiation.deadline) == 0)
                return failed(noAnswer(line, what(), ETIMEDOUT));
            return 0;
        }
        if (!*line.in.comPortAccepted)
            return failed(
                fail(EPROTO, format("%s refused the COM-PORT option (RFC 2217)", where.c_str())));
        const uint8_t baud[] = {telnet::kSetBaudRate, static_cast<uint8_t>(wanted.baud >> 24U),
                                static_cast<uint8_t>(wanted.baud >> 16U),
                                static_cast<uint8_t>(wanted.baud >> 8U),
                                static_cast<uint8_t>(wanted.baud)};
        const uint8_t dataSize[] = {telnet::kSetDataSize, wanted.dataSize};
        const uint8_t parity[] = {telnet::kSetParity, wanted.parity};
        const uint8_t stopSize[] = {telnet::kSetStopSize, wanted.stopSize};
        for (const uint8_t code : codes)
            line.in.answers.erase(answerCode(code));
        std::vector<uint8_t> request;
        for (const Bytes payload : {Bytes(baud), Bytes(dataSize), Bytes(parity), Bytes(stopSize)}) {
            const auto bytes = telnet::subnegotiation(telnet::kComPortOption, payload);
            request.insert(request.end(), bytes.begin(), bytes.end());
        }
        // Queued behind any option answers, and sent as the socket takes it.
        if (!line.in.queue(request))
            return failed(fail(
                ENOBUFS, format("cannot talk to %s: %s", where.c_str(), std::strerror(ENOBUFS))));
        sendQueued(fd, line);
        negotiation.asked = true;
    }

    const bool answered = std::all_of(std::begin(codes), std::end(codes), [&](uint8_t code) {
        return line.in.answers.count(answerCode(code)) != 0;
    });
    if (!answered) {
        if (millisecondsLeft(negotiation.deadline) == 0)
            return failed(noAnswer(line, what(), ETIMEDOUT));
        return 0;
    }

    auto answer = [&](uint8_t code) { return line.in.answers[answerCode(code)]; };
    const uint32_t baudSet = bigEndian(answer(telnet::kSetBaudRate));
    if (answer(telnet::kSetBaudRate).size() != 4 || baudSet != wanted.baud)
        return failed(fail(EPROTO, format("%s set %u baud when asked for %u", where.c_str(),
                                          baudSet, wanted.baud)));
    const std::vector<uint8_t> dataSizeSet = answer(telnet::kSetDataSize);
    if (dataSizeSet.size() != 1 || dataSizeSet[0] != wanted.dataSize)
        return failed(
            fail(EPROTO, format("%s refused %u data bits", where.c_str(), wanted.dataSize)));
    const std::vector<uint8_t> paritySet = answer(telnet::kSetParity);
    if (paritySet.size() != 1 || paritySet[0] != wanted.parity)
        return failed(
            fail(EPROTO, format("%s refused %s parity", where.c_str(), parityName(wanted.parity))));
    const std::vector<uint8_t> stopSizeSet = answer(telnet::kSetStopSize);
    if (stopSizeSet.size() != 1 || stopSizeSet[0] != wanted.stopSize)
        return failed(
            fail(EPROTO, format("%s refused %u stop bits", where.c_str(), wanted.stopSize)));
    line.negotiated = wanted;
    line.negotiating.reset();
    return 1;
}

} // namespace deckhand
