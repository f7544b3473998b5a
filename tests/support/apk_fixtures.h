#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

// The signed and broken packages of tests/peers/apk/make_apks.sh, built once per test run into
// the build folder by the apk_fixtures CTest fixture (tests/cli_app/inspection/inspection.cmake).
// A test that reads them requires that fixture. ORSINEL_BINARY_DIR comes from orsinel_test.
namespace test_support {

inline std::string ApkFixtureFolder() {
    return ORSINEL_BINARY_DIR "/apk_fixtures";
}

inline std::string ApkFixture(const std::string& name) {
    return ApkFixtureFolder() + "/" + name;
}

// A copy of the package in `folder`, for a command line: the tool takes no build path that holds
// a blank, and the build folder's may.
inline std::string ApkFixtureCopy(const std::string& name, const std::string& folder) {
    const std::string copy = folder + "/" + name;
    std::filesystem::copy_file(ApkFixture(name), copy,
                               std::filesystem::copy_options::overwrite_existing);
    return copy;
}

// A test's first check: a run of this test alone, outside CTest, finds no packages.
inline ::testing::AssertionResult ApkFixturesBuilt() {
    if (std::filesystem::exists(ApkFixture("good.apk"))) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no APK fixtures in " << ApkFixtureFolder()
                                         << ": run the test through ctest, which builds them first";
}

}  // namespace test_support
