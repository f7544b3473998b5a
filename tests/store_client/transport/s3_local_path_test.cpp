/*
 * Checks that LocalPathToUtf8, under the locale named in LC_ALL, returns a valid path byte for
 * byte and returns nothing when the bytes are not valid UTF-8.
 */
#include "platform/local_path.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace {

// The locale to set, the path's raw bytes, and whether the conversion is expected to succeed.
struct LocalPathCase {
    const char* locale;
    std::string path;
    bool converts;
};

class LocalPathToUtf8Test : public ::testing::TestWithParam<LocalPathCase> {};

TEST_P(LocalPathToUtf8Test, ConvertsFromTheEnvironmentLocale) {
    const LocalPathCase& param = GetParam();
    // The 1 overwrites any existing value. unsetenv runs before the assertions, so a failing case
    // does not leave the locale set for later tests.
    setenv("LC_ALL", param.locale, 1);
    std::optional<std::string> converted = platform::LocalPathToUtf8(param.path);
    unsetenv("LC_ALL");
    ASSERT_EQ(converted.has_value(), param.converts);
    if (param.converts) {
        EXPECT_EQ(*converted, param.path);
    }
}

// The cases cover plain ASCII, valid multi-byte names, invalid bytes, and an empty path, which
// must convert to an empty string.
INSTANTIATE_TEST_SUITE_P(
    Paths, LocalPathToUtf8Test,
    ::testing::Values(LocalPathCase{"C.UTF-8", "/tmp/builds/game.zip", true},
                      LocalPathCase{"C.UTF-8", "/tmp/b\xc3\xbcild \xe6\xb8\xb8\xe6\x88\x8f.zip",
                                    true},
                      LocalPathCase{"C.UTF-8", "/tmp/bad\xff\xfe.zip", false},
                      LocalPathCase{"C.UTF-8", "/tmp/cut\xe6\xb8.zip", false},
                      // The C locale names no encoding; UTF-8 names still go through.
                      LocalPathCase{"C", "/tmp/b\xc3\xbcild.zip", true},
                      LocalPathCase{"C", "/tmp/bad\xff.zip", false},
                      LocalPathCase{"C.UTF-8", "", true}));

}  // namespace
