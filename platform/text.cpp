/*
 * Small string helpers: trimming paths, splitting on a set of delimiters, ASCII lower-casing,
 * checking UTF-8 and escaping text for display. IsUtf8 and VisibleText both walk the text with
 * Utf8SequenceLength, which checks one sequence at a time. VisibleText then escapes controls and
 * malformed bytes with AppendEscaped, one byte at a time for malformed input.
 */
#include "platform/text.h"

#include <algorithm>
#include <cctype>

namespace platform {

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

void SplitByAnyOf(const std::string& text, std::vector<std::string>& tokens,
                  const std::string& delimiters) {
    std::string::size_type position = 0;
    for (;;) {
        // Skipping the leading delimiters on each round keeps empty tokens out: "a,,b" split on
        // "," gives "a" then "b", and text made only of delimiters adds nothing.
        auto start = text.find_first_not_of(delimiters, position);
        if (start == std::string::npos) return;
        auto end = text.find_first_of(delimiters, start);
        // npos as the length takes the rest of the text.
        tokens.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) return;
        position = end;
    }
}

std::string LowerCase(std::string_view text) {
    std::string lower(text);
    // The conversion goes through unsigned char because passing a negative char to tolower is
    // undefined.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

namespace {

// The length of the well-formed UTF-8 sequence at the start of `bytes`, or 0 when there is none.
std::size_t Utf8SequenceLength(const unsigned char* bytes, const unsigned char* end) {
    const unsigned char lead = *bytes;
    if (lead < 0x80) return 1;
    // The number of continuation bytes, and the range of the first of them, which rules out
    // overlong forms, surrogates and code points beyond U+10FFFF.
    std::size_t more = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // 0xC0 and 0xC1 fall through to the error case, since they could only start overlong two-byte
    // forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
        more = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2;
        // After E0 the next byte must be A0..BF, which rules out overlong three-byte forms; after
        // ED it must be 80..9F, which rules out the surrogates.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3;
        // After F0 the next byte must be 90..BF, which rules out overlong four-byte forms; after
        // F4 it must be 80..8F, which rules out anything above U+10FFFF.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // Too few remaining bytes also fails: for E2 82 at the very end, more is 2 and only 2 bytes
    // remain.
    if (static_cast<std::size_t>(end - bytes) <= more || bytes[1] < low || bytes[1] > high) {
        return 0;
    }
    // Later continuation bytes only need the 10xxxxxx pattern, because the first one was
    // range-checked above.
    for (std::size_t i = 2; i <= more; ++i) {
        if ((bytes[i] & 0xC0) != 0x80) return 0;
    }
    return more + 1;
}

// Hex digits are lower case after the prefix: "\\x" with 0x1B gives "\x1b".
void AppendEscaped(std::string& out, const char* prefix, unsigned char value) {
    constexpr char kHex[] = "0123456789abcdef";
    out += prefix;
    out += kHex[value >> 4];
    out += kHex[value & 0x0F];
}

}  // namespace

bool IsUtf8(const std::string& text) {
    const auto* byte = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = byte + text.size();
    while (byte < end) {
        // Empty text counts as UTF-8, and the first bad sequence stops the scan.
        const std::size_t length = Utf8SequenceLength(byte, end);
        if (length == 0) return false;
        byte += length;
    }
    return true;
}

std::string VisibleText(std::string_view text) {
    const auto* byte = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = byte + text.size();
    std::string visible;
    visible.reserve(text.size());
    while (byte < end) {
        const std::size_t length = Utf8SequenceLength(byte, end);
        // A malformed sequence escapes only its lead byte and resumes at the next one, so F0 41
        // prints as "\xf0A".
        if (length == 0 || *byte < 0x20 || *byte == 0x7F) {
            AppendEscaped(visible, "\\x", *byte);
            ++byte;
        } else if (*byte == 0xC2 && byte[1] < 0xA0) {
            AppendEscaped(visible, "\\u00", byte[1]);
            byte += 2;
        } else {
            visible.append(reinterpret_cast<const char*>(byte), length);
            byte += length;
        }
    }
    return visible;
}

}  // namespace platform
