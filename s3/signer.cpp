/*
 * Builds the AWS Signature Version 4 Authorization header for S3 requests. CanonicalRequest joins
 * the method, the encoded path, the sorted encoded query, the lower-cased sorted headers with
 * cleaned values, the signed-header list and the payload hash. StringToSign hashes that text
 * together with the date and scope. Authorization derives a key through HMACs over date, region,
 * service and "aws4_request", then signs the string. SignedHeaderNames feeds both the canonical
 * request and the header, so both carry the same list.
 */
#include "s3/signer.h"

#include <algorithm>
#include <ctime>

#include "platform/percent_encoding.h"
#include "platform/text.h"
#include "s3/digest.h"

namespace s3 {
namespace {

// Leading and trailing blanks removed, inner runs of blanks collapsed to one.
std::string CanonicalHeaderValue(std::string_view value) {
    std::string result;
    bool pendingBlank = false;
    for (char c : value) {
        if (c == ' ' || c == '\t') {
            // pendingBlank turns true only after some text, so leading blanks vanish, and trailing
            // blanks are never followed by a character; for example, "  a \t b  " becomes "a b".
            pendingBlank = !result.empty();
            continue;
        }
        if (pendingBlank) {
            result.push_back(' ');
            pendingBlank = false;
        }
        result.push_back(c);
    }
    return result;
}

NameValues SortedCanonicalHeaders(const NameValues& headers) {
    NameValues canonical;
    canonical.reserve(headers.size());
    for (const auto& [name, value] : headers) {
        canonical.emplace_back(platform::LowerCase(name), CanonicalHeaderValue(value));
    }
    // Pairs sort by name, then by value; duplicate names stay as separate entries.
    std::sort(canonical.begin(), canonical.end());
    return canonical;
}

std::string CanonicalQuery(const NameValues& query) {
    NameValues encoded;
    encoded.reserve(query.size());
    for (const auto& [name, value] : query) {
        // Both names and values are encoded with '/' escaped too.
        encoded.emplace_back(UriEncode(name, false), UriEncode(value, false));
    }
    // Sorting happens after encoding, so the order follows the encoded bytes.
    std::sort(encoded.begin(), encoded.end());
    std::string text;
    for (const auto& [name, value] : encoded) {
        if (!text.empty()) {
            text.push_back('&');
        }
        text += name + "=" + value;
    }
    return text;
}

}  // namespace

std::string UriEncode(std::string_view text, bool keepSlash) {
    return platform::PercentEncode(text, keepSlash ? "/" : "");
}

std::string FormatAmzDate(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    // "YYYYMMDDTHHMMSSZ" is 16 characters, plus the terminating null.
    char text[17];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

std::string SignedHeaderNames(const SigningRequest& request) {
    std::string names;
    for (const auto& header : SortedCanonicalHeaders(request.headers)) {
        if (!names.empty()) {
            names.push_back(';');
        }
        names += header.first;
    }
    return names;
}

std::string CanonicalRequest(const SigningRequest& request) {
    std::string text =
        request.method + "\n" + request.canonicalUri + "\n" + CanonicalQuery(request.query) + "\n";
    for (const auto& [name, value] : SortedCanonicalHeaders(request.headers)) {
        text += name + ":" + value + "\n";
    }
    // Each header line already ends in "\n", so this adds the blank line before the signed-header
    // list.
    text += "\n" + SignedHeaderNames(request) + "\n" + request.payloadHash;
    return text;
}

std::string StringToSign(std::string_view amzDate, std::string_view scope,
                         std::string_view canonicalRequest) {
    return "AWS4-HMAC-SHA256\n" + std::string(amzDate) + "\n" + std::string(scope) + "\n" +
           HexEncode(Sha256(canonicalRequest));
}

std::string Authorization(const SigningRequest& request, const Credentials& credentials,
                          std::string_view amzDate, std::string_view region,
                          std::string_view service) {
    // The first eight characters of the amz date are the YYYYMMDD day used in the scope.
    const std::string date(amzDate.substr(0, 8));
    const std::string scope =
        date + "/" + std::string(region) + "/" + std::string(service) + "/aws4_request";
    // Each HMAC output keys the next step, so the final key depends on the secret, day, region and
    // service.
    std::string key = HmacSha256("AWS4" + credentials.secretKey, date);
    key = HmacSha256(key, region);
    key = HmacSha256(key, service);
    key = HmacSha256(key, "aws4_request");
    const std::string signature =
        HexEncode(HmacSha256(key, StringToSign(amzDate, scope, CanonicalRequest(request))));
    return "AWS4-HMAC-SHA256 Credential=" + credentials.accessKeyId + "/" + scope +
           ", SignedHeaders=" + SignedHeaderNames(request) + ", Signature=" + signature;
}

}  // namespace s3
