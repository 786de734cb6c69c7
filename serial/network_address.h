// SPDX-License-Identifier: MIT
// Network port names: "tcp://HOST:PORT" and "rfc2217://HOST:PORT", parsed and checked.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace deckhand {

struct NetworkAddress {
    enum class Kind { Raw, Rfc2217 };
    Kind kind = Kind::Raw;
    std::string host; // without the brackets of an IPv6 literal
    std::string port; // 1 to 65535, in digits

    bool operator==(const NetworkAddress&) const = default;
};

// "tcp://" or "rfc2217://", or empty for a name that is no network port.
std::string_view networkScheme(std::string_view name);

// The parts of a network port name; nullopt when `name` is none, or is
// malformed (then `problem`, when given, says how).
std::optional<NetworkAddress> parseNetworkAddress(std::string_view name,
                                                  std::string* problem = nullptr);

// What is wrong with a host and a port typed by the operator, in words, or
// empty when they make a name.
std::string networkAddressProblem(std::string_view host, std::string_view port);

// The port name for `address`, brackets around an IPv6 literal.
std::string networkPortName(const NetworkAddress& address);

// "HOST:PORT", brackets around an IPv6 literal: the server in messages.
std::string networkHostAndPort(const NetworkAddress& address);

} // namespace deckhand
