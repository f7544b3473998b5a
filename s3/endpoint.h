#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace s3 {

struct Endpoint {
    bool tls = true;
    std::string host;
    uint16_t port = 443;

    // "http(s)://host[:port]" with a DNS name or IPv4 address as host; false otherwise.
    static bool Parse(std::string_view url, Endpoint& endpoint);
    // The Host header: the port only when it is not the scheme's default.
    std::string HostHeader() const;
};

// Where one object's requests go: the server and the encoded path ("/key" or "/bucket/key").
struct ObjectAddress {
    Endpoint endpoint;
    std::string path;
};

// With no override, Amazon S3's own rules: virtual-hosted "<bucket>.s3.<region>.<domain>" for a
// bucket that is a DNS name without dots, else path-style on "s3.<region>.<domain>"; the domain
// is "amazonaws.com.cn" for "cn-" regions. With an override ("http(s)://host:port"), path-style
// on that server. Empty when the override or the region is unusable.
std::optional<ObjectAddress> ResolveObjectAddress(std::string_view endpointOverride,
                                                  std::string_view region, std::string_view bucket,
                                                  std::string_view key);

// A bucket name that can be the leftmost label of a host name under a wildcard certificate.
bool IsVirtualHostableBucket(std::string_view bucket);

}  // namespace s3
