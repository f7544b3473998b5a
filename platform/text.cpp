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

}  // namespace platform
