#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"

namespace {

using namespace std::string_literals;

TEST(VisibleText, ShowsControlsAndStrayBytesAndKeepsPrintableUtf8) {
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"", ""},
        {"B-1001 build_42 \\ ~", "B-1001 build_42 \\ ~"},
        {"spíel 游戏 🎮 \xef\xbf\xbd \xc2\xa0", "spíel 游戏 🎮 \xef\xbf\xbd \xc2\xa0"},
        {"\x1b]0;owned\x07\x1b[2Kdone\x1b[8m", "\\x1b]0;owned\\x07\\x1b[2Kdone\\x1b[8m"},
        {"a\rb\nc\td\0e\x7f"s, "a\\x0db\\x0ac\\x09d\\x00e\\x7f"},
        {"\xc2\x80\xc2\x9b[31m\xc2\x9f", "\\u0080\\u009b[31m\\u009f"},
        {"\xff\xfe", "\\xff\\xfe"},
        {"\x9b[31m", "\\x9b[31m"},            // a C1 control as one byte of Latin-1
        {"cut \xe6\xb8", "cut \\xe6\\xb8"},   // a sequence cut short by the end
        {"\xe6\xb8.", "\\xe6\\xb8."},         // ... or by a byte that does not continue it
        {"\xc0\x9b", "\\xc0\\x9b"},           // an overlong form of ESC
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},  // a surrogate
        {"\xc2\x1b", "\\xc2\\x1b"},           // a lead byte followed by a control
    };
    for (const auto& c : cases) EXPECT_EQ(platform::VisibleText(c.text), c.shown) << c.shown;
}

}  // namespace
