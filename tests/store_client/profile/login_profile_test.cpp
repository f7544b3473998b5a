#include "store_client/profile/login_profile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "orsinel/build_config.h"
#include "profile_test_support.h"
#include "store_client/profile/json_text.h"
#include "store_client/profile/profile_cipher.h"
#include "tests/support/child_process.h"

namespace {

namespace fs = std::filesystem;
using profile_test::ReadFile;
using profile_test::TempHome;
using profile_test::WriteFile;

const std::string kKey = orsinel::build::kProfileKey;
const std::string kIv = orsinel::build::kProfileIv;

// A login profile document as the account plugin writes it.
std::string LoginDocument(const std::string& token) {
    return BuildJsonText([&](rapidjson::Document& document, readJsonFileReturn&) {
        auto& allocator = document.GetAllocator();
        rapidjson::Value account(rapidjson::kObjectType);
        AddStringMember(account, "username", "dev@example.com", allocator);
        AddStringMember(account, "password", "", allocator);
        AddStringMember(account, "encrypt_password", "", allocator);
        document.AddMember("Account", account, allocator);
        rapidjson::Value oauth(rapidjson::kObjectType);
        AddStringMember(oauth, "access_token", token, allocator);
        AddStringMember(oauth, "token_type", "bearer", allocator);
        oauth.AddMember("expires_in", rapidjson::Value(UINT64_C(7199)), allocator);
        oauth.AddMember("userid", rapidjson::Value(UINT64_C(18446744073709551615)), allocator);
        document.AddMember("PasswordLoginOauthInfo", oauth, allocator);
    });
}

std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

class LoginProfile : public ::testing::Test {
  protected:
    // Modes must come from the code, not from a strict default umask.
    void SetUp() override { oldMask_ = ::umask(0); }
    void TearDown() override { ::umask(oldMask_); }

    TempHome home_;
    mode_t oldMask_ = 0;
};

TEST_F(LoginProfile, FolderIsTheDataFolderPlusZervikProfileAndIsCreatedPrivate) {
    EXPECT_FALSE(fs::exists(home_.path() + "/data"));
    EXPECT_EQ(GetProfileFolder(), home_.ProfileFolder());
    for (const auto& folder :
         {home_.path() + "/data", home_.path() + "/data/Zervik", home_.ProfileFolder()}) {
        EXPECT_TRUE(fs::is_directory(folder)) << folder;
        EXPECT_EQ(ModeOf(folder), 0700u) << folder;
    }
}

TEST_F(LoginProfile, ReadingWithoutAFileCreatesTheFoldersButNoFile) {
    EXPECT_EQ(ReadAccessToken(), "");
    EXPECT_EQ(ReadProfile(), "");
    EXPECT_TRUE(fs::is_directory(home_.ProfileFolder()));
    EXPECT_FALSE(fs::exists(home_.ProfileFile()));
}

TEST_F(LoginProfile, WrittenProfileDecryptsWithTheStandardTool) {
    const std::string document = LoginDocument("tok-123");
    ASSERT_FALSE(WriteProfile(document));

    EXPECT_EQ(FolderEntries(home_.ProfileFolder()), std::vector<std::string>{"profile"});
    const std::string stored = ReadFile(home_.ProfileFile());
    EXPECT_TRUE(profile_test::IsBase64Line(stored)) << stored;
    EXPECT_EQ(ModeOf(home_.ProfileFile()), 0600u);
    EXPECT_EQ(test_support::RunProgram({"openssl", "enc", "-d", "-aes-128-cbc", "-K",
                                        profile_test::Hex(kKey), "-iv", profile_test::Hex(kIv),
                                        "-base64", "-A", "-in", home_.ProfileFile()})
                  .output,
              "{\"Account\":{\"username\":\"dev@example.com\",\"password\":\"\","
              "\"encrypt_password\":\"\"},\"PasswordLoginOauthInfo\":{\"access_token\":"
              "\"tok-123\",\"token_type\":\"bearer\",\"expires_in\":7199,"
              "\"userid\":18446744073709551615}}");
    EXPECT_EQ(ReadProfile(), document);
    EXPECT_EQ(ReadAccessToken(), "tok-123");
}

TEST_F(LoginProfile, ReadsAProfileEncryptedByTheStandardTool) {
    const std::string plainFile = home_.path() + "/plain.json";
    WriteFile(plainFile, LoginDocument("from-openssl"));
    GetProfileFolder();
    test_support::RunProgram({"openssl", "enc", "-aes-128-cbc", "-K", profile_test::Hex(kKey),
                              "-iv", profile_test::Hex(kIv), "-base64", "-A", "-in", plainFile,
                              "-out", home_.ProfileFile()});
    EXPECT_EQ(ReadAccessToken(), "from-openssl");
}

TEST_F(LoginProfile, RoundTripIsByteForByteAndAShorterWriteReplacesTheOldContent) {
    const std::string long_document = LoginDocument(std::string(5000, 't'));
    const std::string bytes("{\"a\":\"\xff\x01\"}\n\0tail", 16);
    WriteProfile(long_document);
    EXPECT_EQ(ReadProfile(), long_document);
    WriteProfile(bytes);
    EXPECT_EQ(ReadProfile(), bytes);
}

TEST_F(LoginProfile, ClearedProfileIsOnePaddingBlockWithoutAToken) {
    WriteProfile(LoginDocument("old-token"));
    ClearProfile();
    const std::string stored = ReadFile(home_.ProfileFile());
    EXPECT_EQ(stored.size(), 24u);
    EXPECT_TRUE(profile_test::IsBase64Line(stored));
    EXPECT_EQ(stored.substr(22), "==");
    EXPECT_EQ(ReadProfile(), "");
    EXPECT_EQ(ReadAccessToken(), "");
}

TEST_F(LoginProfile, WritingNarrowsTheRightsOfAnOlderFile) {
    GetProfileFolder();
    WriteFile(home_.ProfileFile(), "old");
    ::chmod(home_.ProfileFile().c_str(), 0644);
    WriteProfile(LoginDocument("t"));
    EXPECT_EQ(ModeOf(home_.ProfileFile()), 0600u);
    EXPECT_EQ(ReadAccessToken(), "t");
}

TEST_F(LoginProfile, UnreadableOrUnsuitableContentGivesTheEmptyToken) {
    const auto encrypted = [](const std::string& plain) {
        return AesCbcEncryptBase64(plain, kKey, kIv);
    };
    const struct {
        const char* what;
        std::string content;
    } cases[] = {
        {"empty file", ""},
        {"random text", "The quick brown fox; not a profile at all\n"},
        {"another key", AesCbcEncryptBase64(LoginDocument("x"), "0123456789abcdef", kIv)},
        {"not JSON", encrypted("access_token")},
        {"JSON array", encrypted("[\"PasswordLoginOauthInfo\"]")},
        {"token is a number", encrypted("{\"PasswordLoginOauthInfo\":{\"access_token\":12345}}")},
        {"info is a string", encrypted("{\"PasswordLoginOauthInfo\":\"access_token\"}")},
        {"token missing", encrypted("{\"PasswordLoginOauthInfo\":{\"token_type\":\"bearer\"}}")},
        {"trailing garbage", encrypted(LoginDocument("x") + "}")},
    };
    for (const auto& bad : cases) {
        GetProfileFolder();
        WriteFile(home_.ProfileFile(), bad.content);
        EXPECT_EQ(ReadAccessToken(), "") << bad.what;
        // The program goes on: the next login still works.
        WriteProfile(LoginDocument("fresh"));
        EXPECT_EQ(ReadAccessToken(), "fresh") << bad.what;
    }
}

// A file-size limit stops the write after its first bytes, as a full disk would, and its signal
// ends the process there, as a kill would. Either way the earlier profile outlives the write
// byte for byte, and nothing else holds what was being written: that file has no name until it
// is complete.
TEST_F(LoginProfile, AWriteCutShortLeavesTheEarlierProfileAndNoOtherFile) {
    ASSERT_FALSE(WriteProfile(LoginDocument("earlier")));
    const std::string before = ReadFile(home_.ProfileFile());
    for (const bool ended_by_the_signal : {false, true}) {
        const test_support::ProcessRun run = test_support::RunInFork([&] {
            std::signal(SIGXFSZ, ended_by_the_signal ? SIG_DFL : SIG_IGN);
            const rlimit limit{1024, 1024};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            std::printf("%s",
                        WriteProfile(LoginDocument(std::string(6000, 'n'))).message().c_str());
        });
        if (ended_by_the_signal) {
            EXPECT_EQ(run.signal, SIGXFSZ);
        } else {
            // Which write failed is known only from the error.
            EXPECT_EQ(run.output, "File too large");
        }
        EXPECT_EQ(ReadFile(home_.ProfileFile()), before) << ended_by_the_signal;
        EXPECT_EQ(FolderEntries(home_.ProfileFolder()), std::vector<std::string>{"profile"})
            << ended_by_the_signal;
    }
}

// Copies that a run ended between naming its new profile and renaming it left behind go with
// the next write, a clearing included; other names stay.
TEST_F(LoginProfile, TheNextWriteRemovesCopiesAnInterruptedWriteLeft) {
    const std::string stale = AesCbcEncryptBase64(LoginDocument("stale"), kKey, kIv);
    const std::vector<std::string> others{
        "Temp", "profile", "profile.AB-DEF", "profile.ABCDEFG", "profile.keep", "xprofile.ABCDEF"};
    for (const bool clearing : {false, true}) {
        fs::remove_all(home_.ProfileFolder());
        GetProfileFolder();
        for (const char* name : {"profile.aB3xYz", "profile.000000", "profile.XXXXXX"}) {
            WriteFile(home_.ProfileFolder() + name, stale);
        }
        for (const std::string& name : others) WriteFile(home_.ProfileFolder() + name, "kept");
        fs::remove(home_.ProfileFolder() + "Temp");
        fs::create_directory(home_.ProfileFolder() + "Temp");

        ASSERT_FALSE(clearing ? ClearProfile() : WriteProfile(LoginDocument("fresh")));
        EXPECT_EQ(FolderEntries(home_.ProfileFolder()), others) << clearing;
        EXPECT_EQ(ReadAccessToken(), clearing ? "" : "fresh");
    }
}

TEST_F(LoginProfile, AProfileWithNoPlaceToGoReportsWhyAndChangesNothing) {
    fs::create_directories(home_.ProfileFile());
    EXPECT_EQ(WriteProfile(LoginDocument("lost")), std::errc::is_a_directory);
    EXPECT_EQ(ClearProfile(), std::errc::is_a_directory);
    EXPECT_TRUE(fs::is_directory(home_.ProfileFile()));
    EXPECT_EQ(FolderEntries(home_.ProfileFolder()), std::vector<std::string>{"profile"});

    // No folder for the profile at all.
    fs::remove_all(home_.path() + "/data");
    WriteFile(home_.path() + "/data", "x");
    EXPECT_EQ(WriteProfile(LoginDocument("lost")), std::errc::not_a_directory);
    EXPECT_EQ(ClearProfile(), std::errc::not_a_directory);
    EXPECT_EQ(ReadFile(home_.path() + "/data"), "x");
    EXPECT_EQ(ReadAccessToken(), "");
}

}  // namespace
