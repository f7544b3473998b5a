#include "platform/text.h"

#include <algorithm>
#include <cctype>

namespace platform {

void SplitByAnyOf(const std::string& text, std::vector<std::string>& tokens,
                  const std::string& delimiters) {
    std::string::size_type position = 0;
    for (;;) {
        auto start = text.find_first_not_of(delimiters, position);
        if (start == std::string::npos) return;
        auto end = text.find_first_of(delimiters, start);
        tokens.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) return;
        position = end;
    }
}

std::string LowerCase(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

bool IsUtf8(const std::string& text) {
    const auto* byte = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = byte + text.size();
    while (byte < end) {
        const unsigned char lead = *byte++;
        if (lead < 0x80) continue;
        // The number of continuation bytes, and the range of the first of them, which rules
        // out overlong forms, surrogates and code points beyond U+10FFFF.
        std::size_t more = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (static_cast<std::size_t>(end - byte) < more || *byte < low || *byte > high) {
            return false;
        }
        for (++byte, --more; more > 0; ++byte, --more) {
            if ((*byte & 0xC0) != 0x80) return false;
        }
    }
    return true;
}

}  // namespace platform
