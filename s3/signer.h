#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "s3/credentials.h"

namespace s3 {

using NameValues = std::vector<std::pair<std::string, std::string>>;

// What Signature Version 4 covers of a request. Every header listed is signed.
struct SigningRequest {
    std::string method;
    std::string canonicalUri;  // already URI-encoded
    NameValues query;          // names and values as sent, before encoding
    NameValues headers;
    std::string payloadHash;  // hex SHA-256 of the body, or "UNSIGNED-PAYLOAD"
};

// RFC 3986 unreserved characters stay; everything else becomes %XX (upper case). With
// keepSlash, "/" stays too, as in an object key's path.
std::string UriEncode(std::string_view text, bool keepSlash);
// "20130524T000000Z"
std::string FormatAmzDate(std::chrono::system_clock::time_point time);

std::string CanonicalRequest(const SigningRequest& request);
std::string SignedHeaderNames(const SigningRequest& request);
std::string StringToSign(std::string_view amzDate, std::string_view scope,
                         std::string_view canonicalRequest);
// The Authorization header's value for the request at amzDate.
std::string Authorization(const SigningRequest& request, const Credentials& credentials,
                          std::string_view amzDate, std::string_view region,
                          std::string_view service);

}  // namespace s3
