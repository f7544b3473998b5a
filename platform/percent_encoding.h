#pragma once

#include <string>
#include <string_view>

namespace platform {

// ASCII letters, digits and "-._~" stay, and so does every character of `keptAsIs`; every
// other byte becomes "%XX" with upper-case hex digits.
std::string PercentEncode(std::string_view text, std::string_view keptAsIs);

}  // namespace platform
