#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

TEST(SplitByAnyOf, RunsOfDelimitersSeparateNonEmptyTokensAndListIsAppendedTo) {
    struct Case {
        std::string text;
        std::string delimiters;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"", "/", {}},
        {"///", "/", {}},
        {"a", "/", {"a"}},
        {"//a//bc/", "/", {"a", "bc"}},
        {"k=v; x = y", "; =", {"k", "v", "x", "y"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> tokens{"kept"};
        platform::SplitByAnyOf(c.text, tokens, c.delimiters);
        std::vector<std::string> expected{"kept"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(tokens, expected) << "text: " << c.text;
    }
}

TEST(LowerCase, ChangesOnlyAsciiCapitals) {
    EXPECT_EQ(platform::LowerCase("Content-MD5: AZaz09"), "content-md5: azaz09");
    EXPECT_EQ(platform::LowerCase("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89");
    EXPECT_EQ(platform::LowerCase(""), "");
}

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
