/*
 * Checks the build-file predicates against files made in a TempFolder. IsApkFile and IsZipFile
 * accept a path only if it opens as a file and the first occurrence of the matching extension,
 * compared case-sensitively, ends the path. IsFileReadable is true only for files that open.
 * FindSignatureFile returns the path of an upper-case .RSA or .DSA regular file in a folder, or an
 * empty string.
 */
#include "cli_app/inspection/build_inspection.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

TEST(IsApkAndZipFile, AcceptOnlyOpenableFilesWhoseFirstExtensionEndsThePath) {
    test_support::TempFolder folder;
    // Maps a name to its full path inside the temporary folder.
    const auto at = [&](const std::string& name) { return folder.File(name); };
    folder.Write("game.apk", "x");
    folder.Write("game.zip", "x");
    folder.Write("game.apk.zip", "x");
    folder.Write("GAME.APK", "x");
    fs::create_directory(at("old.apk"));
    folder.Write("old.apk/game.apk", "x");
    fs::create_directory(at("folder.zip"));

    struct Case {
        std::string path;
        bool apk;
        bool zip;
    };
    // game.apk.zip counts only as a zip, because its ".apk" is followed by more text. GAME.APK is
    // refused because the check is case-sensitive.
    const Case cases[] = {
        {"", false, false},
        {at("game.apk"), true, false},
        {at("game.zip"), false, true},
        {at("game.apk.zip"), false, true},
        {at("GAME.APK"), false, false},
        {at("old.apk/game.apk"), false, false},  // the first ".apk" is the folder's
        {at("folder.zip"), false, false},        // a folder does not open
        {at("missing.apk"), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsApkFile(c.path), c.apk) << c.path;
        EXPECT_EQ(IsZipFile(c.path), c.zip) << c.path;
    }
}

// The test runs from inside the folder, so the relative name "apk" opens. The name has only three
// characters, so it has no room for a dot and an extension, and both checks refuse it.
TEST(IsApkAndZipFile, RefuseAThreeCharacterPath) {
    test_support::TempFolder folder;
    folder.Write("apk", "x");
    auto previous = fs::current_path();
    fs::current_path(folder.Path());
    EXPECT_TRUE(IsFileReadable("apk"));
    EXPECT_FALSE(IsApkFile("apk"));
    EXPECT_FALSE(IsZipFile("apk"));
    fs::current_path(previous);
}

TEST(IsFileReadable, IsTrueOnlyForFilesThatOpen) {
    test_support::TempFolder folder;
    EXPECT_TRUE(IsFileReadable(folder.Write("f", "")));
    // A directory does not count as readable here.
    EXPECT_FALSE(IsFileReadable(folder.Path()));
    EXPECT_FALSE(IsFileReadable(folder.File("missing")));
    EXPECT_FALSE(IsFileReadable(""));
}

TEST(FindSignatureFile, FindsTheFirstUpperCaseRsaOrDsaFile) {
    test_support::TempFolder folder;
    const std::string meta = folder.Path();
    EXPECT_EQ(FindSignatureFile(meta), "");
    EXPECT_EQ(FindSignatureFile(meta + "/missing"), "");

    fs::create_directory(folder.File("DIR.RSA"));
    // None of these qualifies: some have the wrong case or no extension, one has an extension that
    // does not end the name, and DIR.RSA is a directory.
    for (const char* name : {"MANIFEST.MF", "CERT.SF", "cert.rsa", "RSA", "CERT.RSA.bak"}) {
        folder.Write(name, "x");
    }
    EXPECT_EQ(FindSignatureFile(meta), "");

    folder.Write("CERT.DSA", "x");
    // The result joins the folder and the name with a "/".
    EXPECT_EQ(FindSignatureFile(meta), meta + "/CERT.DSA");
}

}  // namespace
