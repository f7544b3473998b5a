// Signature V4 canonicalisation of any object address: the input holds, separated by NUL
// bytes, the region, the bucket, the object key, then query names and values in turn. The
// request path and the canonical query must name exactly that key and those parameters (each
// byte encoded once, nothing lost or merged), and the host stays a host name.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "s3/endpoint.h"
#include "s3/signer.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using fuzz::Expect;

// Splits on each NUL and keeps empty fields, so "a\0\0b" gives "a", "", "b", and text with no NUL
// (an empty input too) gives one field. On the last field `end` is npos, and substr clamps the
// oversized length to the rest of the text.
std::vector<std::string> SplitFields(const std::string& text) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\0', start);
        fields.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return fields;
        start = end + 1;
    }
}

// The characters that canonical encoding leaves as they are: ASCII letters, digits and "-", ".",
// "_", "~". Any other byte counts as one that must appear as "%XX".
bool IsUnreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Maps '0'-'9' and 'A'-'F' to 0..15. A lower-case digit gives -1, so Decode rejects "%2f" while it
// accepts "%2F".
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;  // S3 wants upper-case hex digits
}

// The bytes an encoded text stands for, checking that it is in canonical form: unreserved
// characters as they are (and "/" where allowed), everything else as "%XX".
std::string Decode(const std::string& encoded, bool slash_allowed) {
    std::string decoded;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        if (c == '%') {
            // Two characters must follow the percent sign. For "ab%4", i is 2 and i + 2 = 4 is not
            // below the size 4, so the truncated escape is reported.
            Expect(i + 2 < encoded.size(), "a percent sign starts a whole escape");
            const int high = HexValue(encoded[i + 1]);
            const int low = HexValue(encoded[i + 2]);
            Expect(high >= 0 && low >= 0, "an escape is two upper-case hex digits");
            // "%41" gives 4 * 16 + 1 = 65, the byte 'A'. That byte is unreserved, so the next
            // check reports it as escaped when it need not be.
            const char byte = static_cast<char>(high * 16 + low);
            // An encoded "/" ("%2F") passes only where slash_allowed is false. In a key path the
            // slash must stay raw; in a bucket segment or a query parameter it must be escaped.
            Expect(!IsUnreserved(byte) && !(slash_allowed && byte == '/'),
                   "only what must be escaped is escaped");
            decoded.push_back(byte);
            // Skips the two hex digits so the loop resumes after the escape.
            i += 2;
        } else {
            Expect(IsUnreserved(c) || (slash_allowed && c == '/'),
                   "only unreserved characters go unescaped");
            decoded.push_back(c);
        }
    }
    return decoded;
}

// Checks the address by decoding the path and comparing it with the raw bucket and key, so each
// byte must be encoded exactly once. When ResolveObjectAddress returns no value, nothing else is
// checked.
void CheckAddress(const std::string& region, const std::string& bucket, const std::string& key) {
    const auto address = s3::ResolveObjectAddress("", region, bucket, key);
    if (!address) return;
    const std::string& host = address->endpoint.host;
    // The host may hold only lower-case letters, digits, dots and hyphens, even when the region or
    // bucket carries other bytes.
    Expect(!host.empty() && host.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-") ==
                                std::string::npos,
           "the host is a host name, whatever the store names");
    const std::string& path = address->path;
    Expect(!path.empty() && path[0] == '/', "the path starts at the root");
    // Two layouts are possible. A virtual-hostable bucket must lead the host as "bucket.", and the
    // whole path after "/" is the key. Otherwise the path's first segment is the bucket and the
    // key follows it.
    if (s3::IsVirtualHostableBucket(bucket)) {
        Expect(host.compare(0, bucket.size() + 1, bucket + ".") == 0,
               "a virtual-hosted bucket leads the host");
        // Slashes in the key stay raw here. An empty key gives the path "/", which decodes to ""
        // and matches.
        Expect(Decode(path.substr(1), true) == key, "a virtual-hosted path is the key");
        return;
    }
    // The search starts at 1 to pass the leading slash. The bucket segment is decoded with slashes
    // disallowed, so a "/" inside a bucket name must show as "%2F" and cannot be taken for the
    // separator.
    const std::size_t slash = path.find('/', 1);
    Expect(slash != std::string::npos, "a path-style path names the bucket first");
    Expect(Decode(path.substr(1, slash - 1), false) == bucket, "the path names the bucket");
    Expect(Decode(path.substr(slash + 1), true) == key, "the path names the key after it");
}

// Method, URI, headers and payload hash are fixed, so only the query can change the canonical
// request. It is split on newlines, and its third line (index 2) is the canonical query.
void CheckCanonicalQuery(const s3::NameValues& query) {
    s3::SigningRequest request;
    request.method = "PUT";
    request.canonicalUri = "/bucket/key";
    request.query = query;
    request.headers = {{"Host", "bucket.s3.us-east-1.amazonaws.com"},
                       {"x-amz-date", "20130524T000000Z"}};
    request.payloadHash = "UNSIGNED-PAYLOAD";
    const std::string canonical = s3::CanonicalRequest(request);

    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = canonical.find('\n', start)) != std::string::npos;
         start = end + 1) {
        lines.push_back(canonical.substr(start, end - start));
    }
    lines.push_back(canonical.substr(start));
    // With two headers, a canonical request has eight lines: method, URI, query, the two header
    // lines, the blank line that ends the headers, the signed header list and the payload hash. A
    // newline left unescaped in a query name or value would add lines here.
    Expect(lines.size() == 8, "the canonical request keeps its lines, whatever the query");
    Expect(lines[0] == "PUT" && lines[1] == "/bucket/key", "method and path lead");

    std::vector<std::string> encoded_pairs;
    const std::string& text = lines[2];
    // An empty query line yields no pairs, which matches an empty query. Otherwise "a=1&b=" splits
    // into "a=1" and "b=". An "&" left raw in a value would split one parameter into two, and the
    // count check catches that.
    for (std::size_t from = 0; !text.empty();) {
        const std::size_t amp = text.find('&', from);
        encoded_pairs.push_back(text.substr(from, amp - from));
        if (amp == std::string::npos) break;
        from = amp + 1;
    }
    Expect(encoded_pairs.size() == query.size(), "every parameter appears once");
    s3::NameValues encoded, decoded;
    for (const std::string& pair : encoded_pairs) {
        // The split is at the first "=". A raw "=" left later in the value fails in Decode,
        // because "=" is not unreserved.
        const std::size_t equals = pair.find('=');
        Expect(equals != std::string::npos, "each parameter is name=value");
        encoded.emplace_back(pair.substr(0, equals), pair.substr(equals + 1));
        decoded.emplace_back(Decode(encoded.back().first, false),
                             Decode(encoded.back().second, false));
    }
    // std::pair compares the name first and then the value, so this checks the order on the
    // encoded text, not on the decoded bytes.
    Expect(std::is_sorted(encoded.begin(), encoded.end()),
           "parameters are sorted by encoded name, then by encoded value");
    // Both sides are sorted on the raw bytes and compared as lists, so duplicates count. Two
    // parameters "a=1" must both appear in the canonical query.
    s3::NameValues expected = query;
    std::sort(expected.begin(), expected.end());
    std::sort(decoded.begin(), decoded.end());
    Expect(decoded == expected, "the canonical query names exactly the request's parameters");

    // Only the shape of the header is checked. The last ", Signature=" must be followed by exactly
    // 64 characters, the hex length of a 32-byte HMAC-SHA256.
    const std::string authorization =
        s3::Authorization(request, s3::Credentials{"AKID", "secret", "", std::nullopt},
                          "20130524T000000Z", "us-east-1", "s3");
    const std::string signature_field = ", Signature=";
    const std::size_t signature = authorization.rfind(signature_field);
    Expect(signature != std::string::npos &&
               authorization.size() == signature + signature_field.size() + 64,
           "the signature is 64 hex digits at the end");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> fields = SplitFields(fuzz::AsText(data, size));
    // Pads the fields to at least three, so region, bucket and key exist (as empty text) for input
    // with fewer than two NULs.
    fields.resize(std::max<std::size_t>(fields.size(), 3));
    CheckAddress(fields[0], fields[1], fields[2]);
    s3::NameValues query;
    // Fields from index 3 pair up as name and value, and a trailing name without a value gets "".
    // With fields [r, b, k, n1, v1, n2], the query is (n1, v1), (n2, "").
    for (std::size_t i = 3; i < fields.size(); i += 2) {
        query.emplace_back(fields[i], i + 1 < fields.size() ? fields[i + 1] : "");
    }
    CheckCanonicalQuery(query);
    return 0;
}
