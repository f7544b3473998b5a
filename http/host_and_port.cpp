/*
 * Parses "host" or "host:port" text, accepting only letters, digits, dots and hyphens in the host
 * and a decimal port up to 65535, with defaultPort used when no colon is present.
 */
#include "http/host_and_port.h"

#include <algorithm>

namespace http {
namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsPlainHost(std::string_view host) {
    return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
        return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
               c == '-';
    });
}

}  // namespace

std::optional<HostAndPort> ParseHostAndPort(std::string_view text, uint16_t defaultPort) {
    HostAndPort parsed{std::string(), defaultPort};
    // Only the last colon splits off a port, so "a:b:80" leaves a colon in the host and fails.
    const std::size_t colon = text.rfind(':');
    if (colon != std::string_view::npos) {
        const std::string_view port = text.substr(colon + 1);
        // The length check runs before stoul, so it cannot throw or overflow; "99999" passes the
        // length check but exceeds 65535. "host:" fails rather than taking the default.
        if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), IsDigit) ||
            std::stoul(std::string(port)) > 65535) {
            return std::nullopt;
        }
        parsed.port = static_cast<uint16_t>(std::stoul(std::string(port)));
        text = text.substr(0, colon);
    }
    if (!IsPlainHost(text)) return std::nullopt;
    parsed.host = std::string(text);
    return parsed;
}

}  // namespace http
