/*
 * Builds the encoded form in one pass over the bytes: bytes in the unreserved set or in keptAsIs
 * are copied, and the rest are escaped through a hex digit table.
 */
#include "platform/percent_encoding.h"

namespace platform {
namespace {

bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string PercentEncode(std::string_view text, std::string_view keptAsIs) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string encoded;
    // In the worst case every byte becomes three characters.
    encoded.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if (IsUnreserved(c) || keptAsIs.find(static_cast<char>(c)) != std::string_view::npos) {
            encoded.push_back(static_cast<char>(c));
        } else {
            encoded.push_back('%');
            // The high nibble comes first, then the low one: a space (0x20) gives '2' and '0', so
            // "%20".
            encoded.push_back(kDigits[c >> 4]);
            encoded.push_back(kDigits[c & 0x0F]);
        }
    }
    return encoded;
}

}  // namespace platform
