/*
 * Tests the file-fact helpers GetFileName, GetFileSize and GetFileMd5, both by path and on an
 * already opened platform::RegularFile. Digests are upper-case hex and are compared with known
 * values or with md5sum's output. Inputs that cannot be opened as regular files give 0 or empty
 * text.
 */
#include "cli_app/inspection/file_facts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/regular_file.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace {

TEST(GetFileName, TakesTheLastSlashSeparatedComponent) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"game.apk", "game.apk"},
        {"/builds/v1/game.zip", "game.zip"},
        {"//", ""},
        {"/builds/v1/", "v1"},
        {"C:\\builds\\game.zip", "C:\\builds\\game.zip"},  // a backslash is a name character
        {"/tmp/my build (1).apk", "my build (1).apk"},
    };
    // Only '/' separates components, and trailing slashes are dropped first. So "/builds/v1/"
    // gives "v1", and "//" gives "".
    for (const auto& [path, name] : cases) EXPECT_EQ(GetFileName(path), name) << path;
}

TEST(GetFileSize, ReportsBytesAndZeroForWhatDoesNotOpen) {
    test_support::TempFolder folder;
    EXPECT_EQ(GetFileSize(folder.Write("seven", "1234567")), 7);
    EXPECT_EQ(GetFileSize(folder.Write("empty", "")), 0);
    EXPECT_EQ(GetFileSize(""), 0);
    EXPECT_EQ(GetFileSize(folder.File("missing")), 0);
    EXPECT_EQ(GetFileSize(folder.Path()), 0);
}

TEST(GetFileSize, HandlesFilesBeyondFourGigabytes) {
    test_support::TempFolder folder;
    auto path = folder.Write("sparse", "");
    // The size is 5 × 1073741824 + 3 = 5368709123 bytes, beyond what 32 bits can hold.
    constexpr int64_t kSize = (int64_t{5} << 30) + 3;
    std::filesystem::resize_file(path, kSize);  // sparse: costs no disk space
    EXPECT_EQ(GetFileSize(path), kSize);
}

std::string Md5sumUpperCase(const std::string& path) {
    // md5sum's line starts with the 32 hex digits. The size check catches output that is missing
    // or too short.
    std::string hex = test_support::RunProgram({"md5sum", path}).output.substr(0, 32);
    EXPECT_EQ(hex.size(), 32u);
    std::transform(hex.begin(), hex.end(), hex.begin(), ::toupper);
    return hex;
}

TEST(GetFileMd5, GivesUpperCaseDigestOfAllBytes) {
    test_support::TempFolder folder;
    EXPECT_EQ(GetFileMd5(folder.Write("empty", "")), "D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_EQ(GetFileMd5(folder.Write("abc", "abc")), "900150983CD24FB0D6963F7D28E17F72");

    // Several read blocks with a ragged tail, and bytes a text-mode read would mangle.
    std::string content;
    // (3 << 20) + 7 = 3145735 bytes of varying values, then a NUL, CR and LF at offsets 100 to
    // 102.
    for (int i = 0; i < (3 << 20) + 7; ++i) content.push_back(static_cast<char>(i * 31 % 256));
    content[100] = '\0';
    content[101] = '\r';
    content[102] = '\n';
    auto path = folder.Write("blocks", content);
    EXPECT_EQ(GetFileMd5(path), Md5sumUpperCase(path));
}

// Of an open file, the digest covers the bytes it had when opened, or nothing.
TEST(GetFileMd5, OfAnOpenFileCoversExactlyTheSizeItWasOpenedWith) {
    test_support::TempFolder folder;
    // (2 << 20) + 5 = 2097157 bytes, so the file spans more than one read block.
    const std::string content((2 << 20) + 5, 'm');
    const std::string expected = Md5sumUpperCase(folder.Write("expected", content));
    const struct {
        const char* name;
        std::uintmax_t size_after_open;
        std::string md5;
    } cases[] = {
        {"unchanged", content.size(), expected},
        {"grown", content.size() + (1 << 20), expected},
        {"shrunk", content.size() - 1, ""},
    };
    for (const auto& c : cases) {
        const std::string path = folder.Write(c.name, content);
        const auto file = platform::RegularFile::Open(path);
        ASSERT_TRUE(file) << c.name;
        // The resize happens after Open, so GetFileMd5 sees a size that differs from the one
        // recorded when the file was opened.
        std::filesystem::resize_file(path, c.size_after_open);
        EXPECT_EQ(GetFileMd5(*file), c.md5) << c.name;
    }
}

TEST(GetFileMd5, GivesEmptyTextForWhatCannotBeRead) {
    test_support::TempFolder folder;
    EXPECT_EQ(GetFileMd5(""), "");
    EXPECT_EQ(GetFileMd5(folder.File("missing")), "");
    // A directory opens as no regular file, so its digest is empty.
    EXPECT_EQ(GetFileMd5(folder.Path()), "");
}

}  // namespace
