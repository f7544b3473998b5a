#pragma once

#include <optional>
#include <string>

namespace platform {

// Converts a local path from the encoding of the user's locale (LC_CTYPE from the environment)
// to UTF-8, the form the S3 layer takes. Identity in a UTF-8 locale. nullopt when the path is
// not valid text in that encoding.
std::optional<std::string> LocalPathToUtf8(const std::string& path);

// True when text is well-formed UTF-8: shortest forms only, no surrogates, nothing beyond
// U+10FFFF.
bool IsUtf8(const std::string& text);

}  // namespace platform
