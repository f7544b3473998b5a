#include "cli_app/inspection/build_inspection.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "scratch_folder.h"

namespace fs = std::filesystem;

namespace {

TEST(IsApkAndZipFile, AcceptOnlyOpenableFilesWhoseFirstExtensionEndsThePath) {
    ScratchFolder folder;
    const auto at = [&](const std::string& name) { return (folder.Path() / name).string(); };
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

TEST(IsApkAndZipFile, RefuseAThreeCharacterPath) {
    ScratchFolder folder;
    folder.Write("apk", "x");
    auto previous = fs::current_path();
    fs::current_path(folder.Path());
    EXPECT_TRUE(IsFileReadable("apk"));
    EXPECT_FALSE(IsApkFile("apk"));
    EXPECT_FALSE(IsZipFile("apk"));
    fs::current_path(previous);
}

TEST(IsFileReadable, IsTrueOnlyForFilesThatOpen) {
    ScratchFolder folder;
    EXPECT_TRUE(IsFileReadable(folder.Write("f", "")));
    EXPECT_FALSE(IsFileReadable(folder.Path().string()));
    EXPECT_FALSE(IsFileReadable((folder.Path() / "missing").string()));
    EXPECT_FALSE(IsFileReadable(""));
}

TEST(ClearDirectory, RemovesATreeAndAcceptsAMissingFolder) {
    ScratchFolder folder;
    auto tree = folder.Path() / "Temp";
    fs::create_directories(tree / "META-INF" / "deep");
    folder.Write("Temp/META-INF/CERT.RSA", "x");
    EXPECT_TRUE(ClearDirectory(tree.string()));
    EXPECT_FALSE(fs::exists(tree));
    EXPECT_TRUE(ClearDirectory(tree.string()));
}

TEST(FindSignatureFile, FindsTheFirstUpperCaseRsaOrDsaFile) {
    ScratchFolder folder;
    const std::string meta = folder.Path().string();
    EXPECT_EQ(FindSignatureFile(meta), "");
    EXPECT_EQ(FindSignatureFile(meta + "/missing"), "");

    fs::create_directory(folder.Path() / "DIR.RSA");
    for (const char* name : {"MANIFEST.MF", "CERT.SF", "cert.rsa", "RSA", "CERT.RSA.bak"}) {
        folder.Write(name, "x");
    }
    EXPECT_EQ(FindSignatureFile(meta), "");

    folder.Write("CERT.DSA", "x");
    EXPECT_EQ(FindSignatureFile(meta), meta + "/CERT.DSA");
}

}  // namespace
