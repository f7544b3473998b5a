#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace http {

struct HostAndPort {
    std::string host;
    uint16_t port = 0;
};

// "host" or "host:port", the host a DNS name or an IPv4 address, so that no user, path, query,
// fragment or second host can hide in it; the port, when given, is at most five digits up to
// 65535. defaultPort stands in for an absent port. Empty when the text is not of this form.
std::optional<HostAndPort> ParseHostAndPort(std::string_view text, uint16_t defaultPort);

}  // namespace http
