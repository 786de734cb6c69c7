// SPDX-License-Identifier: MIT
// Network port names: "tcp://HOST:PORT" and "rfc2217://HOST:PORT", parsed and checked.
#include "serial/network_address.h"

#include <algorithm>

namespace deckhand {

namespace {

// Splits a network port name into scheme, host and port, and joins the parts into a name again.
// Parsing takes the scheme off first, cuts the rest at the colon before the port, then passes both
// parts to networkAddressProblem, which can also check a host and port that never were one name.
// Brackets are dropped in parsing and put back in printing, so a stored host holds none. No state
// is kept between calls.
constexpr std::string_view kRawScheme = "tcp://";
constexpr std::string_view kRfc2217Scheme = "rfc2217://";

std::string portProblem(std::string_view port) {
    // Five digits at most keep std::stoi from throwing: "99999" is converted and fails the range
    // test, "123456" is never converted. Leading zeros pass, so "00080" is accepted and kept as
    // typed.
    const bool digits =
        !port.empty() && port.size() <= 5 &&
        std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || std::stoi(std::string(port)) < 1 || std::stoi(std::string(port)) > 65535)
        return "the port must be a number from 1 to 65535";
    return {};
}

std::string hostProblem(std::string_view host) {
    if (host.empty()) return "the host is empty";
    // A colon is let through, since an IPv6 host has them. The cast keeps bytes above 127 from
    // comparing as negative, and so as control characters, where char is signed.
    for (const char c : host)
        if (c == '/' || c == '[' || c == ']' || c == '@' || static_cast<unsigned char>(c) <= ' ')
            return "the host may not hold spaces, slashes, brackets or @";
    return {};
}

} // namespace

std::string_view networkScheme(std::string_view name) {
    if (name.starts_with(kRawScheme)) return kRawScheme;
    if (name.starts_with(kRfc2217Scheme)) return kRfc2217Scheme;
    return {};
}

std::optional<NetworkAddress> parseNetworkAddress(std::string_view name, std::string* problem) {
    const std::string_view scheme = networkScheme(name);
    // No scheme means another kind of port name, not a bad one, so `problem` stays untouched.
    if (scheme.empty()) return std::nullopt;
    auto bad = [&](std::string words) -> std::optional<NetworkAddress> {
        if (problem != nullptr) *problem = std::move(words);
        return std::nullopt;
    };
    NetworkAddress address;
    address.kind = scheme == kRawScheme ? NetworkAddress::Kind::Raw : NetworkAddress::Kind::Rfc2217;
    std::string_view rest = name.substr(scheme.size());
    std::string_view host;
    std::string_view port;
    if (rest.starts_with('[')) {
        const size_t close = rest.find(']');
        // For "[::1]:4000" `close` is 4, the host "::1" and the port "4000". An empty port, as in
        // "[::1]:", gets past here and is turned down by portProblem.
        if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
            return bad("write it as " + std::string(scheme) + "[IPV6]:PORT");
        host = rest.substr(1, close - 1);
        port = rest.substr(close + 2);
    } else {
        // The last colon ends the host, so an unbracketed "::1:4000" leaves "::1", whose own
        // colons show the missing brackets.
        const size_t colon = rest.rfind(':');
        if (colon == std::string_view::npos)
            return bad("write it as " + std::string(scheme) + "HOST:PORT");
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (host.find(':') != std::string_view::npos)
            return bad("put an IPv6 address in brackets: " + std::string(scheme) + "[IPV6]:PORT");
    }
    if (std::string words = networkAddressProblem(host, port); !words.empty())
        return bad(std::move(words));
    // Copies into the address's own strings, so the result may outlive `name`.
    address.host = host;
    address.port = port;
    return address;
}

std::string networkAddressProblem(std::string_view host, std::string_view port) {
    std::string words = hostProblem(host);
    if (words.empty()) words = portProblem(port);
    return words;
}

std::string networkHostAndPort(const NetworkAddress& address) {
    const bool v6 = address.host.find(':') != std::string::npos;
    return (v6 ? "[" + address.host + "]" : address.host) + ":" + address.port;
}

std::string networkPortName(const NetworkAddress& address) {
    return std::string(address.kind == NetworkAddress::Kind::Raw ? kRawScheme : kRfc2217Scheme) +
           networkHostAndPort(address);
}

} // namespace deckhand
