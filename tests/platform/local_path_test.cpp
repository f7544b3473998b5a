#include "platform/local_path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(IsUtf8, AcceptsWellFormedTextOnly) {
    const struct {
        std::string text;
        bool utf8;
    } cases[] = {
        {"", true},
        {"game build (1).zip", true},
        {"spíel 游戏 🎮.zip", true},
        {"nul\0inside"s, true},
        {"\xef\xbf\xbf \xf4\x8f\xbf\xbf", true},  // U+FFFF and U+10FFFF
        {"\xff.zip", false},
        {"latin1 \xe9t\xe9.zip", false},
        {"\x80", false},                  // a continuation byte alone
        {"cut \xe6\xb8", false},          // a sequence cut short by the end
        {"cut \xe6\xb8.zip", false},      // ... or by a byte that does not continue it
        {"\xc0\xae", false},              // an overlong form of "."
        {"\xe0\x80\xaf", false},          // an overlong form of "/"
        {"\xed\xa0\x80", false},          // a surrogate
        {"\xf4\x90\x80\x80", false},      // beyond U+10FFFF
        {"\xf8\x88\x80\x80\x80", false},  // a five-byte form
    };
    for (const auto& c : cases) EXPECT_EQ(platform::IsUtf8(c.text), c.utf8) << c.text;
}

}  // namespace
