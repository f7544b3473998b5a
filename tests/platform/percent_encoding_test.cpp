/*
 * A table test of PercentEncode: letters, digits and "-._~" stay, as do the characters in
 * keptAsIs; any other byte, '%' itself, non-ASCII bytes and a zero byte included, becomes '%' and
 * two uppercase hex digits.
 */
#include "platform/percent_encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(PercentEncode, KeepsUnreservedAndTheGivenCharactersOnly) {
    const struct {
        std::string text;
        const char* keptAsIs;
        std::string encoded;
    } cases[] = {
        {"AZaz09-._~", "", "AZaz09-._~"},
        {"dev@orsinel.io", "@", "dev@orsinel.io"},
        {"dev@orsinel.io", "", "dev%40orsinel.io"},
        {"builds/7/a b", "/", "builds/7/a%20b"},
        {"builds/7", "@", "builds%2F7"},
        {"100%&k=v+", "", "100%25%26k%3Dv%2B"},
        {"\xE6\xB8\xB8\xFF"s + '\0', "", "%E6%B8%B8%FF%00"},
        {"", "@", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::PercentEncode(c.text, c.keptAsIs), c.encoded) << c.text;
    }
}

}  // namespace
