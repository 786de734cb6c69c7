// SPDX-License-Identifier: MIT
// Telnet framing for a line behind a network serial server: 0xFF doubled on
// the way out, commands and subnegotiations taken out of what comes in, and
// the RFC 2217 COM-PORT-OPTION's codes.
#pragma once

#include "protocol/messages.h"

#include <cstdint>
#include <vector>

namespace deckhand::telnet {

inline constexpr uint8_t kSE = 240;
inline constexpr uint8_t kNOP = 241;
inline constexpr uint8_t kSB = 250;
inline constexpr uint8_t kWILL = 251;
inline constexpr uint8_t kWONT = 252;
inline constexpr uint8_t kDO = 253;
inline constexpr uint8_t kDONT = 254;
inline constexpr uint8_t kIAC = 255;

inline constexpr uint8_t kBinaryOption = 0;
inline constexpr uint8_t kSuppressGoAheadOption = 3;
inline constexpr uint8_t kComPortOption = 44;

// COM-PORT-OPTION commands from the client; the server answers each with
// the same code plus kServerOffset.
inline constexpr uint8_t kSetBaudRate = 1;
inline constexpr uint8_t kSetDataSize = 2;
inline constexpr uint8_t kSetParity = 3;
inline constexpr uint8_t kSetStopSize = 4;
inline constexpr uint8_t kPurgeData = 12;
inline constexpr uint8_t kServerOffset = 100;

inline constexpr uint8_t kParityNone = 1;
inline constexpr uint8_t kParityOdd = 2;
inline constexpr uint8_t kParityEven = 3;
inline constexpr uint8_t kPurgeReceive = 1;

// A subnegotiation longer than this is cut: no COM-PORT-OPTION answer comes
// near it, and a server sending endless bytes must not grow memory.
inline constexpr size_t kMaxSubnegotiation = 64;

// One command taken out of the stream.
struct Event {
    enum class Kind {
        Command,        // IAC <verb> [option]: WILL, WONT, DO, DONT carry an option
        Subnegotiation, // IAC SB <option> <data...> IAC SE
    };
    Kind kind = Kind::Command;
    uint8_t verb = 0;          // the command byte (kWILL ... or kSB)
    uint8_t option = 0;        // the option of WILL/WONT/DO/DONT and SB
    std::vector<uint8_t> data; // a subnegotiation's bytes after its option, un-doubled
    bool cut = false;          // the subnegotiation was longer than kMaxSubnegotiation

    bool operator==(const Event&) const = default;
};

// Splits what a Telnet peer sends into data and commands. It keeps its state
// between calls, so a command split over two reads comes out whole.
class Reader {
public:
    // Appends the data bytes of `in` to `data` and the commands it completes
    // to `events`.
    void feed(Bytes in, std::vector<uint8_t>& data, std::vector<Event>& events);
    // True between reads that split a command.
    bool inCommand() const { return m_state != State::Data; }

private:
    enum class State { Data, Iac, Option, SubOption, Sub, SubIac };
    State m_state = State::Data;
    uint8_t m_verb = 0;
    Event m_sub;
};

// `data` with every 0xFF doubled.
std::vector<uint8_t> escape(Bytes data);
// IAC <verb> <option>.
std::vector<uint8_t> command(uint8_t verb, uint8_t option);
// IAC SB <option> <payload, 0xFF doubled> IAC SE.
std::vector<uint8_t> subnegotiation(uint8_t option, Bytes payload);

} // namespace deckhand::telnet
