// SPDX-License-Identifier: MIT
// What comes in on a network line, taken apart without a system call (fuzzed).
#pragma once

#include "serial/telnet.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace deckhand {

// Data read from a server and not yet handed out is kept up to this many
// bytes; older bytes are dropped beyond it (a server that floods while the
// line settings are awaited cannot grow memory).
inline constexpr size_t kMaxNetworkPending = size_t{64} * 1024;
// Telnet answers waiting for a server that does not read are kept up to this
// many bytes; the connection counts as failed beyond it.
inline constexpr size_t kMaxNetworkOutgoing = size_t{16} * 1024;

// What comes in on a network line, taken apart without a system call: data
// for reads (bounded by kMaxNetworkPending), and for Telnet the answers to
// the server's option requests (queued in `outgoing`, each said once) and
// its COM-PORT-OPTION answers.
struct NetworkReceiver {
    bool telnet = false;
    telnet::Reader reader;
    std::vector<uint8_t> pending;  // data read but not yet handed out
    size_t dropped = 0;            // data bytes dropped past kMaxNetworkPending
    std::vector<uint8_t> outgoing; // bytes to send before any other
    bool outgoingOverflow = false; // an option answer did not fit in kMaxNetworkOutgoing
    // Telnet options: the server's answer to our WILL COM-PORT-OPTION.
    std::optional<bool> comPortAccepted;
    std::vector<uint16_t> optionsAnswered; // verb << 8 | option, each said once
    // Answers to COM-PORT-OPTION commands, by server code.
    std::map<uint8_t, std::vector<uint8_t>> answers;

    // Takes in what the socket gave.
    void receive(Bytes bytes);
    // Queues `bytes` to be sent; false (nothing queued) when they do not fit.
    bool queue(Bytes bytes);

private:
    void handle(const telnet::Event& event);
};

} // namespace deckhand
