/*
 * Helpers for the profile tests. TempHome points the per-user folder variables into a fresh
 * temporary folder so profile files land there. The free functions read and write whole files,
 * print bytes as hex, make random bytes from a caller's generator and check that a string is a
 * single padded Base64 line.
 */
#pragma once

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "tests/support/temp_folder.h"

namespace profile_test {

// A fresh temporary folder that the per-user folders point into, removed afterwards.
class TempHome {
  public:
    // folder_ is built before this body runs, so path() already names it; setenv with overwrite 1
    // changes the environment of the whole process for every later lookup.
    TempHome() {
        ::setenv("HOME", path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", (path() + "/data").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", path().c_str(), 1);
    }
    const std::string& path() const { return folder_.Path(); }
    // This lies under the XDG_DATA_HOME value set in the constructor.
    std::string ProfileFolder() const { return path() + "/data/Zervik/Profile/"; }
    std::string ProfileFile() const { return ProfileFolder() + "profile"; }

  private:
    test_support::TempFolder folder_{"orsinel-profile"};
};

inline std::string ReadFile(const std::string& path) {
    // If the file cannot be opened the stream yields no characters, so the result is empty.
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::string& path, const std::string& content) {
    // The temporary stream truncates first, so the file ends up holding exactly content.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

inline std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : bytes) {
        // The high nibble comes first: byte 0xA5 gives "a5". Iterating as unsigned char keeps
        // bytes from 0x80 up non-negative before the shift.
        hex += digits[byte >> 4];
        hex += digits[byte & 0xF];
    }
    return hex;
}

inline std::string RandomBytes(std::mt19937& random, std::size_t length) {
    // Each byte is drawn uniformly from 0 to 255, so NULs and high bytes occur.
    std::uniform_int_distribution<int> byte(0, 255);
    std::string text(length, '\0');
    for (char& c : text) c = static_cast<char>(byte(random));
    return text;
}

// One line of the standard Base64 alphabet with "=" only as padding at the end.
inline bool IsBase64Line(const std::string& text) {
    // "QQ==" splits into body "QQ" and tail "==" and passes; "Q===" fails on a three-character
    // tail, "QQ=A" on a non-"=" in the tail, and any line break on the body check.
    const auto padding = text.find('=');
    const std::string body = text.substr(0, padding);
    const std::string tail = padding == std::string::npos ? "" : text.substr(padding);
    return text.size() % 4 == 0 && tail.size() <= 2 &&
           tail.find_first_not_of('=') == std::string::npos &&
           body.find_first_not_of(
               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/") ==
               std::string::npos;
}

}  // namespace profile_test
