/*
 * Tests ResolveObjectAddress, which turns an endpoint override, a region, a bucket and a key into
 * an optional ObjectAddress holding an endpoint (TLS flag, host, port) and a request path. Url
 * flattens an address into one string so each case compares with a single expected value. Without
 * an override, the region picks the domain and the bucket picks virtual-hosted or path style; with
 * one, every request goes path-style to the override's host. Refused regions and overrides yield
 * no address.
 */
#include "s3/endpoint.h"

#include <gtest/gtest.h>

#include <string>

namespace s3_test {
namespace {

// An absent address becomes an empty string, which matches no expected URL; the port is always
// written, even when it is the default.
std::string Url(const std::optional<s3::ObjectAddress>& address) {
    if (!address) {
        return "";
    }
    const s3::Endpoint& endpoint = address->endpoint;
    return std::string(endpoint.tls ? "https://" : "http://") + endpoint.host + ":" +
           std::to_string(endpoint.port) + address->path;
}

// A bucket goes into the host only when it is a DNS label of lowercase letters, digits and
// hyphens, at least three long, with no hyphen at either end and no dot. Anything else goes
// path-style, percent-encoded as one segment, while keys keep their slashes and are encoded per
// segment.
TEST(ObjectAddress, AmazonRulesChooseTheStyleByBucketAndTheDomainByRegion) {
    const struct {
        const char* region;
        const char* bucket;
        const char* key;
        const char* url;
    } cases[] = {
        // A DNS label: the bucket becomes the leftmost label of the host.
        {"us-east-1", "orsinel-builds", "apps/42/game.zip",
         "https://orsinel-builds.s3.us-east-1.amazonaws.com:443/apps/42/game.zip"},
        {"eu-west-1", "b01", "k", "https://b01.s3.eu-west-1.amazonaws.com:443/k"},
        // Everything a wildcard certificate cannot cover goes path-style.
        {"us-west-2", "builds.orsinel.example", "k",
         "https://s3.us-west-2.amazonaws.com:443/builds.orsinel.example/k"},
        {"us-east-1", "Builds", "k", "https://s3.us-east-1.amazonaws.com:443/Builds/k"},
        {"us-east-1", "my_builds", "k", "https://s3.us-east-1.amazonaws.com:443/my_builds/k"},
        {"us-east-1", "ab", "k", "https://s3.us-east-1.amazonaws.com:443/ab/k"},
        {"us-east-1", "-builds", "k", "https://s3.us-east-1.amazonaws.com:443/-builds/k"},
        {"us-east-1", "builds-", "k", "https://s3.us-east-1.amazonaws.com:443/builds-/k"},
        // A bucket never reaches the host unencoded.
        {"us-east-1", "a/b?c", "k", "https://s3.us-east-1.amazonaws.com:443/a%2Fb%3Fc/k"},
        // Keys keep their slashes and are encoded per segment, in both styles.
        {"us-east-1", "builds", "apps/7/my game.zip",
         "https://builds.s3.us-east-1.amazonaws.com:443/apps/7/my%20game.zip"},
        {"us-east-1", "a.b", "apps/7/my game.zip",
         "https://s3.us-east-1.amazonaws.com:443/a.b/apps/7/my%20game.zip"},
        // China has a domain of its own.
        {"cn-north-1", "builds", "k", "https://builds.s3.cn-north-1.amazonaws.com.cn:443/k"},
        {"cn-northwest-1", "a.b", "k", "https://s3.cn-northwest-1.amazonaws.com.cn:443/a.b/k"},
        {"us-gov-west-1", "builds", "k", "https://builds.s3.us-gov-west-1.amazonaws.com:443/k"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Url(s3::ResolveObjectAddress("", c.region, c.bucket, c.key)), c.url)
            << c.region << " " << c.bucket;
    }
}

// 63 characters is the longest label, so 64 goes path-style.
TEST(ObjectAddress, ABucketLongerThanALabelGoesPathStyle) {
    const std::string label(63, 'a');
    EXPECT_EQ(Url(s3::ResolveObjectAddress("", "us-east-1", label, "k")),
              "https://" + label + ".s3.us-east-1.amazonaws.com:443/k");
    const std::string longer(64, 'a');
    EXPECT_EQ(Url(s3::ResolveObjectAddress("", "us-east-1", longer, "k")),
              "https://s3.us-east-1.amazonaws.com:443/" + longer + "/k");
}

// A region may hold only lowercase letters, digits and inner hyphens, and at most a limited
// length, so the 33-character name is refused; refused regions yield no address in either style.
TEST(ObjectAddress, ARegionThatWouldChangeTheHostIsRefused) {
    for (const char* region : {"", "us-east-1/evil", "evil.com", "user@us-east-1", "us-east-1:8080",
                               "US-EAST-1", "-us-east-1", "us-east-1-", "us east 1", "us-east-1#",
                               "a123456789012345678901234567890bc"}) {
        EXPECT_FALSE(s3::ResolveObjectAddress("", region, "builds", "k").has_value())
            << '"' << region << '"';
        EXPECT_FALSE(s3::ResolveObjectAddress("", region, "a.b", "k").has_value())
            << '"' << region << '"';
    }
}

TEST(ObjectAddress, AnOverrideTakesEveryRequestPathStyle) {
    const struct {
        const char* override;
        const char* bucket;
        const char* url;
        const char* hostHeader;
    } cases[] = {
        {"http://127.0.0.1:4568", "builds", "http://127.0.0.1:4568/builds/k", "127.0.0.1:4568"},
        {"https://s3.local:9000", "builds", "https://s3.local:9000/builds/k", "s3.local:9000"},
        {"https://s3.local:9000/", "a.b", "https://s3.local:9000/a.b/k", "s3.local:9000"},
        {"http://s3.local", "builds", "http://s3.local:80/builds/k", "s3.local"},
        {"https://s3.local", "builds", "https://s3.local:443/builds/k", "s3.local"},
        {"http://s3.local:443", "builds", "http://s3.local:443/builds/k", "s3.local:443"},
    };
    for (const auto& c : cases) {
        // The region from the store only signs: it never moves an overridden request.
        for (const char* region : {"us-east-1", "cn-north-1", "evil.com/"}) {
            const auto address = s3::ResolveObjectAddress(c.override, region, c.bucket, "k");
            EXPECT_EQ(Url(address), c.url) << c.override << " " << region;
            if (address) {
                EXPECT_EQ(address->endpoint.HostHeader(), c.hostHeader) << c.override;
            }
        }
    }
}

// An override needs an http or https scheme, a host, and if given a numeric port up to 65535; user
// info, any path, query or fragment characters, and bracketed IPv6 hosts are all refused.
TEST(ObjectAddress, AnUnusableOverrideIsRefused) {
    for (const char* override :
         {"127.0.0.1:4568", "ftp://h:21", "http://", "http://:80", "http://h:", "http://h:x80",
          "http://h:65536", "http://h:123456", "http://user@h:80", "http://h/p:80", "http://h:80/p",
          "http://h?:80", "http://h#:80", "https://[::1]:443"}) {
        EXPECT_FALSE(s3::ResolveObjectAddress(override, "us-east-1", "builds", "k").has_value())
            << override;
    }
}

}  // namespace
}  // namespace s3_test
