#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Appends to tokens every run of characters of text that holds none of the delimiters; runs of
// delimiters separate tokens, so no token is empty.
void SplitByAnyOf(const std::string& text, std::vector<std::string>& tokens,
                  const std::string& delimiters);

// The path without the slashes that end it; "/" stays "/".
std::string WithoutTrailingSlashes(std::string path);

// ASCII letters in lower case, as header names are compared and signed.
std::string LowerCase(std::string_view text);

// True when text is well-formed UTF-8: shortest forms only, no surrogates, nothing beyond
// U+10FFFF.
bool IsUtf8(const std::string& text);

// Text from a peer made safe to print on a terminal: every C0 control and DEL as "\xHH", every
// C1 control (U+0080 to U+009F) as "\u00HH", and every byte that is not part of well-formed
// UTF-8 as "\xHH"; printable UTF-8 passes unchanged.
std::string VisibleText(std::string_view text);

}  // namespace platform
