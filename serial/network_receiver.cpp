// SPDX-License-Identifier: MIT
// What comes in on a network line: data kept within its bound, Telnet options answered once.
#include "serial/network_receiver.h"

#include <algorithm>

namespace deckhand {

void NetworkReceiver::receive(Bytes bytes) {
    if (!telnet) {
        pending.insert(pending.end(), bytes.begin(), bytes.end());
    } else {
        std::vector<telnet::Event> events;
        reader.feed(bytes, pending, events);
        for (const telnet::Event& event : events)
            handle(event);
    }
    if (pending.size() > kMaxNetworkPending) {
        // The newest bytes are the ones a reply can be in.
        const size_t excess = pending.size() - kMaxNetworkPending;
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(excess));
        dropped += excess;
    }
}

bool NetworkReceiver::queue(Bytes bytes) {
    if (outgoing.size() + bytes.size() > kMaxNetworkOutgoing) return false;
    outgoing.insert(outgoing.end(), bytes.begin(), bytes.end());
    return true;
}

void NetworkReceiver::handle(const telnet::Event& event) {
    using telnet::Event;
    if (event.kind == Event::Kind::Subnegotiation) {
        if (event.option == telnet::kComPortOption && !event.cut && !event.data.empty() &&
            event.data[0] >= telnet::kServerOffset)
            answers[event.data[0]] = std::vector<uint8_t>(event.data.begin() + 1, event.data.end());
        return;
    }
    const uint8_t option = event.option;
    const bool wanted = option == telnet::kBinaryOption ||
                        option == telnet::kSuppressGoAheadOption ||
                        option == telnet::kComPortOption;
    // Answers are queued, never sent from here: a server that stops reading
    // must not hold the read that found its request.
    auto answerOnce = [&](uint8_t verb) {
        const auto key = static_cast<uint16_t>(verb << 8U | option);
        if (std::find(optionsAnswered.begin(), optionsAnswered.end(), key) != optionsAnswered.end())
            return;
        optionsAnswered.push_back(key);
        if (!queue(telnet::command(verb, option))) outgoingOverflow = true;
    };
    switch (event.verb) {
    case telnet::kDO:
        if (option == telnet::kComPortOption)
            comPortAccepted = true; // the answer to our WILL
        else
            answerOnce(wanted ? telnet::kWILL : telnet::kWONT);
        break;
    case telnet::kDONT:
        if (option == telnet::kComPortOption) comPortAccepted = false;
        break;
    case telnet::kWILL: answerOnce(wanted ? telnet::kDO : telnet::kDONT); break;
    default: break; // WONT needs no answer; NOP and the like carry nothing
    }
}

} // namespace deckhand
