/*
 * Checks that ParseHostAndPort splits "host[:port]" text into a host and a port, takes an absent
 * port from the given default, and refuses text holding anything that could point at another
 * target: userinfo, paths, queries, fragments, brackets, extra colons, spaces, embedded NULs or
 * out-of-range ports.
 */
#include "http/host_and_port.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(HostAndPort, SplitsAnOptionalPortAndRefusesWhatCouldHideAnotherTarget) {
    struct Case {
        std::string text;
        bool parsed;
        std::string host;
        // For refused rows the empty host and zero port are never compared.
        uint16_t port;
    };
    const std::vector<Case> cases = {
        {"store.example", true, "store.example", 443},
        {"Store-1.Example", true, "Store-1.Example", 443},
        {"localhost:18443", true, "localhost", 18443},
        {"127.0.0.1:1", true, "127.0.0.1", 1},
        {"h:65535", true, "h", 65535},
        {"h:00080", true, "h", 80},
        {"host:", false, "", 0},
        {"host:65536", false, "", 0},
        {"host:99999", false, "", 0},
        {"host:123456", false, "", 0},
        {"host:12ab", false, "", 0},
        {"host:-1", false, "", 0},
        {":443", false, "", 0},
        {"", false, "", 0},
        {"user@evil.example:443", false, "", 0},
        {"host/path", false, "", 0},
        {"host?q", false, "", 0},
        {"host#f", false, "", 0},
        {"[::1]:443", false, "", 0},
        {"a:b:443", false, "", 0},
        {"host name", false, "", 0},
        {std::string("host\0.evil", 10), false, "", 0},
    };
    for (const auto& c : cases) {
        // Every row passes 443 as the default, so "store.example" yields 443, while "h:00080"
        // shows leading zeros read as 80.
        const std::optional<http::HostAndPort> parsed = http::ParseHostAndPort(c.text, 443);
        // A mismatch stops the test at once and prints the offending text.
        ASSERT_EQ(parsed.has_value(), c.parsed) << c.text;
        if (!parsed) continue;
        EXPECT_EQ(parsed->host, c.host) << c.text;
        EXPECT_EQ(parsed->port, c.port) << c.text;
    }
}

TEST(HostAndPort, AnAbsentPortTakesTheGivenDefault) {
    // The default applies only when no port is written; an explicit 443 overrides 80.
    EXPECT_EQ(http::ParseHostAndPort("s3.local", 80)->port, 80);
    EXPECT_EQ(http::ParseHostAndPort("s3.local:443", 80)->port, 443);
}

}  // namespace
