#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Appends to tokens every run of characters of text that holds none of the delimiters; runs of
// delimiters separate tokens, so no token is empty.
void SplitByAnyOf(const std::string& text, std::vector<std::string>& tokens,
                  const std::string& delimiters);

// ASCII letters in lower case, as header names are compared and signed.
std::string LowerCase(std::string_view text);

// True when text is well-formed UTF-8: shortest forms only, no surrogates, nothing beyond
// U+10FFFF.
bool IsUtf8(const std::string& text);

}  // namespace platform
