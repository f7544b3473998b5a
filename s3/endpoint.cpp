/*
 * Turns an endpoint URL, or an S3 region, bucket and key, into the server and encoded path that a
 * request goes to. An override URL is parsed by Endpoint::Parse and always gets a path-style path.
 * Without an override, the region is checked first. The bucket then decides between a
 * virtual-hosted host with "/key" and the regional host with "/bucket/key". HostHeader gives the
 * Host value for whichever endpoint was parsed or resolved.
 */
#include "s3/endpoint.h"

#include <algorithm>

#include "http/host_and_port.h"
#include "s3/signer.h"

namespace s3 {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsLowerAlnum(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'z');
}

// Region names are lower-case words and digits joined by '-'; anything else would change
// the host the request goes to.
bool IsUsableRegion(std::string_view region) {
    // Example: "us-east-1" passes, while "US-EAST-1", "us_east" or anything with a dot or slash
    // fails, as does a leading or trailing '-'.
    return !region.empty() && region.size() <= 32 &&
           std::all_of(region.begin(), region.end(),
                       [](char c) { return IsLowerAlnum(c) || c == '-'; }) &&
           region.front() != '-' && region.back() != '-';
}

std::string RegionalHost(std::string_view region) {
    // The region was already checked usable, so it is non-empty; for example, "cn-north-1" gives
    // "s3.cn-north-1.amazonaws.com.cn" and "eu-west-1" gives "s3.eu-west-1.amazonaws.com".
    const bool china = region.substr(0, 3) == "cn-";
    return "s3." + std::string(region) + (china ? ".amazonaws.com.cn" : ".amazonaws.com");
}

}  // namespace

bool Endpoint::Parse(std::string_view url, Endpoint& endpoint) {
    std::string_view rest;
    if (url.substr(0, 7) == "http://") {
        endpoint.tls = false;
        rest = url.substr(7);
    } else if (url.substr(0, 8) == "https://") {
        endpoint.tls = true;
        rest = url.substr(8);
    } else {
        return false;
    }
    while (!rest.empty() && rest.back() == '/') {
        rest.remove_suffix(1);
    }
    const std::optional<http::HostAndPort> server =
        http::ParseHostAndPort(rest, endpoint.tls ? 443 : 80);
    if (!server) {
        return false;
    }
    // On failure, tls may already have been changed while host and port keep their earlier values.
    endpoint.host = server->host;
    endpoint.port = server->port;
    return true;
}

std::string Endpoint::HostHeader() const {
    // Example: https on 443 gives "host", and https on 8443 gives "host:8443".
    const bool defaultPort = (tls && port == 443) || (!tls && port == 80);
    return defaultPort ? host : host + ":" + std::to_string(port);
}

bool IsVirtualHostableBucket(std::string_view bucket) {
    // Dots are not among the allowed characters, so "my.bucket" goes path-style.
    if (bucket.size() < 3 || bucket.size() > 63) {
        return false;
    }
    if (!IsLowerAlnum(bucket.front()) || !IsLowerAlnum(bucket.back())) {
        return false;
    }
    return std::all_of(bucket.begin(), bucket.end(),
                       [](char c) { return IsLowerAlnum(c) || c == '-'; });
}

std::optional<ObjectAddress> ResolveObjectAddress(std::string_view endpointOverride,
                                                  std::string_view region, std::string_view bucket,
                                                  std::string_view key) {
    ObjectAddress address;
    // The key keeps its slashes as path separators, while the bucket is encoded as a single
    // segment.
    const std::string encodedKey = UriEncode(key, true);
    const std::string pathStyle = "/" + UriEncode(bucket, false) + "/" + encodedKey;
    // With an override, the region is not looked at at all.
    if (!endpointOverride.empty()) {
        if (!Endpoint::Parse(endpointOverride, address.endpoint)) {
            return std::nullopt;
        }
        address.path = pathStyle;
        return address;
    }
    if (!IsUsableRegion(region)) {
        return std::nullopt;
    }
    // Amazon S3's own hosts are always reached by https on 443.
    address.endpoint.tls = true;
    address.endpoint.port = 443;
    if (IsVirtualHostableBucket(bucket)) {
        address.endpoint.host = std::string(bucket) + "." + RegionalHost(region);
        address.path = "/" + encodedKey;
    } else {
        address.endpoint.host = RegionalHost(region);
        address.path = pathStyle;
    }
    return address;
}

}  // namespace s3
