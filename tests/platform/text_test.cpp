#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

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

}  // namespace
