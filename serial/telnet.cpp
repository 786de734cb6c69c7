// SPDX-License-Identifier: MIT
// Telnet framing: escaping, and the reader that strips commands.
#include "serial/telnet.h"

namespace deckhand::telnet {

void Reader::feed(Bytes in, std::vector<uint8_t>& data, std::vector<Event>& events) {
    for (const uint8_t byte : in) {
        switch (m_state) {
        case State::Data:
            if (byte == kIAC)
                m_state = State::Iac;
            else
                data.push_back(byte);
            break;
        case State::Iac:
            if (byte == kIAC) {
                data.push_back(kIAC);
                m_state = State::Data;
            } else if (byte == kSB) {
                m_state = State::SubOption;
            } else if (byte >= kWILL && byte <= kDONT) {
                m_verb = byte;
                m_state = State::Option;
            } else {
                // NOP, GA, a stray SE and the like: nothing follows them.
                events.push_back(Event{Event::Kind::Command, byte, 0, {}, false});
                m_state = State::Data;
            }
            break;
        case State::Option:
            events.push_back(Event{Event::Kind::Command, m_verb, byte, {}, false});
            m_state = State::Data;
            break;
        case State::SubOption:
            m_sub = Event{Event::Kind::Subnegotiation, kSB, byte, {}, false};
            m_state = State::Sub;
            break;
        case State::Sub:
            if (byte == kIAC) {
                m_state = State::SubIac;
            } else if (m_sub.data.size() < kMaxSubnegotiation) {
                m_sub.data.push_back(byte);
            } else {
                m_sub.cut = true;
            }
            break;
        case State::SubIac:
            if (byte == kSE) {
                events.push_back(std::move(m_sub));
                m_sub = Event{};
                m_state = State::Data;
            } else {
                // IAC IAC is a 0xFF of the subnegotiation; of a malformed
                // IAC <other> inside one only the other byte is kept.
                if (m_sub.data.size() < kMaxSubnegotiation)
                    m_sub.data.push_back(byte);
                else
                    m_sub.cut = true;
                m_state = State::Sub;
            }
            break;
        }
    }
}

std::vector<uint8_t> escape(Bytes data) {
    std::vector<uint8_t> out;
    out.reserve(data.size());
    for (const uint8_t byte : data) {
        out.push_back(byte);
        if (byte == kIAC) out.push_back(kIAC);
    }
    return out;
}

std::vector<uint8_t> command(uint8_t verb, uint8_t option) {
    return {kIAC, verb, option};
}

std::vector<uint8_t> subnegotiation(uint8_t option, Bytes payload) {
    std::vector<uint8_t> out{kIAC, kSB, option};
    const std::vector<uint8_t> escaped = escape(payload);
    out.insert(out.end(), escaped.begin(), escaped.end());
    out.push_back(kIAC);
    out.push_back(kSE);
    return out;
}

} // namespace deckhand::telnet
