/*
 * Tests the login profile: one file named profile in a private folder under the user's data
 * folder, holding the JSON document AES-128-CBC encrypted with the build's key and IV and written
 * as one line of base64. WriteProfile and ClearProfile replace it through a new file that is named
 * only once complete, and they return a std::error_code; ReadProfile and ReadAccessToken give an
 * empty string for anything unreadable. The fixture clears the umask so that modes come from the
 * code. Tests that need an rlimit, the instance lock or a mount namespace run in a forked child
 * and compare what it prints, and openssl with the same parameters pins the file format.
 */
#include "store_client/profile/login_profile.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>

#include "orsinel/build_config.h"
#include "platform/own_folder.h"
#include "platform/single_instance.h"
#include "profile_test_support.h"
#include "store_client/profile/json_text.h"
#include "store_client/profile/profile_cipher.h"
#include "tests/support/child_process.h"

namespace {

namespace fs = std::filesystem;
using profile_test::ReadFile;
using profile_test::TempHome;
using profile_test::WriteFile;

// Passed to openssl in hex, so the tool uses the same key and IV as the code.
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
        // The largest 64-bit unsigned value must come back unchanged through encryption and
        // through openssl.
        oauth.AddMember("userid", rapidjson::Value(UINT64_C(18446744073709551615)), allocator);
        document.AddMember("PasswordLoginOauthInfo", oauth, allocator);
    });
}

// Sorted, so comparisons do not depend on directory order.
std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Keeps the permission bits including setuid, setgid and sticky; a failed stat leaves the zeroed
// mode.
mode_t ModeOf(const std::string& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// The old mask is restored in TearDown, so later tests in the process see their usual umask.
class LoginProfile : public ::testing::Test {
  protected:
    // Modes must come from the code, not from a strict default umask.
    void SetUp() override { oldMask_ = ::umask(0); }
    void TearDown() override { ::umask(oldMask_); }

    TempHome home_;
    mode_t oldMask_ = 0;
};

// Whatever the umask: a strict one would leave folders the user cannot write to.
TEST_F(LoginProfile, FolderIsTheDataFolderPlusZervikProfileAndIsCreatedPrivate) {
    // 0277 takes write from the owner, yet the code must still create each folder 0700 and the
    // file 0600; the data folder is removed each round so all three folders are made under the
    // mask.
    for (const mode_t mask : {0, 0277}) {
        fs::remove_all(home_.path() + "/data");
        ::umask(mask);
        EXPECT_EQ(GetProfileFolder(), home_.ProfileFolder());
        ASSERT_FALSE(WriteProfile(LoginDocument("t")));
        for (const auto& folder :
             {home_.path() + "/data", home_.path() + "/data/Zervik", home_.ProfileFolder()}) {
            EXPECT_TRUE(fs::is_directory(folder)) << folder;
            EXPECT_EQ(ModeOf(folder), 0700u) << folder << " under " << mask;
        }
        EXPECT_EQ(ModeOf(home_.ProfileFile()), 0600u) << mask;
    }
}

// Reading with no file gives empty strings and creates the folder chain, but it must not create an
// empty profile.
TEST_F(LoginProfile, ReadingWithoutAFileCreatesTheFoldersButNoFile) {
    EXPECT_EQ(ReadAccessToken(), "");
    EXPECT_EQ(ReadProfile(), "");
    EXPECT_TRUE(fs::is_directory(home_.ProfileFolder()));
    EXPECT_FALSE(fs::exists(home_.ProfileFile()));
}

TEST_F(LoginProfile, WrittenProfileDecryptsWithTheStandardTool) {
    const std::string document = LoginDocument("tok-123");
    ASSERT_FALSE(WriteProfile(document));

    // Only profile remains, so no other file outlives a successful write; the content is one
    // base64 line, which openssl's -A option reads.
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
    // Creates the folder so that openssl has somewhere to write its output.
    GetProfileFolder();
    test_support::RunProgram({"openssl", "enc", "-aes-128-cbc", "-K", profile_test::Hex(kKey),
                              "-iv", profile_test::Hex(kIv), "-base64", "-A", "-in", plainFile,
                              "-out", home_.ProfileFile()});
    EXPECT_EQ(ReadAccessToken(), "from-openssl");
}

TEST_F(LoginProfile, RoundTripIsByteForByteAndAShorterWriteReplacesTheOldContent) {
    // The first document holds a 5000-character token. The 16-byte second one has a raw 0xff, a
    // control byte, a newline and a NUL, and is built with an explicit length. After the shorter
    // write, no tail of the longer one may remain.
    const std::string long_document = LoginDocument(std::string(5000, 't'));
    const std::string bytes("{\"a\":\"\xff\x01\"}\n\0tail", 16);
    WriteProfile(long_document);
    EXPECT_EQ(ReadProfile(), long_document);
    WriteProfile(bytes);
    EXPECT_EQ(ReadProfile(), bytes);
}

// Clearing stores an empty result: 24 base64 characters ending in == are 16 bytes, one AES block
// of padding alone, and reading it back gives nothing.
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

// The older file is 0644; after the write it is 0600 and holds the new token.
TEST_F(LoginProfile, WritingNarrowsTheRightsOfAnOlderFile) {
    GetProfileFolder();
    WriteFile(home_.ProfileFile(), "old");
    ::chmod(home_.ProfileFile().c_str(), 0644);
    WriteProfile(LoginDocument("t"));
    EXPECT_EQ(ModeOf(home_.ProfileFile()), 0600u);
    EXPECT_EQ(ReadAccessToken(), "t");
}

// Each bad content must give an empty token without breaking later writes. "another key" encrypts
// with a key other than the build's, and "trailing garbage" adds a brace after a valid document,
// which the parse refuses.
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
            // When the signal is ignored, the write fails with EFBIG, whose message the child
            // prints; at its default the signal ends the child. The 1024-byte limit is well below
            // a profile holding a 6000-character token.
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
        // Either way the earlier encrypted file is intact, and nothing is left beside it.
        EXPECT_EQ(ReadFile(home_.ProfileFile()), before) << ended_by_the_signal;
        EXPECT_EQ(FolderEntries(home_.ProfileFolder()), std::vector<std::string>{"profile"})
            << ended_by_the_signal;
    }
}

// Copies that a run ended between naming its new profile and renaming it left behind go with
// the next write, a clearing included, of the run that holds the instance lock; other names
// stay. A run without the lock removes none: another run may be between those two steps.
TEST_F(LoginProfile, TheNextWriteUnderTheLockRemovesCopiesAnInterruptedWriteLeft) {
    const std::string stale = AesCbcEncryptBase64(LoginDocument("stale"), kKey, kIv);
    // The stale copies are profile. followed by six letters or digits. Each kept name differs in
    // one way: a hyphen, seven characters, four characters, a prefix before profile, or a folder
    // named Temp; profile itself is rewritten.
    const std::vector<std::string> stale_names{"profile.000000", "profile.XXXXXX",
                                               "profile.aB3xYz"};
    const std::vector<std::string> others{
        "Temp", "profile", "profile.AB-DEF", "profile.ABCDEFG", "profile.keep", "xprofile.ABCDEF"};
    for (const bool locked : {true, false}) {
        for (const bool clearing : {false, true}) {
            const std::string what =
                std::string(locked ? "locked" : "unlocked") + (clearing ? " clearing" : " write");
            fs::remove_all(home_.ProfileFolder());
            GetProfileFolder();
            for (const std::string& name : stale_names) {
                WriteFile(home_.ProfileFolder() + name, stale);
            }
            for (const std::string& name : others) WriteFile(home_.ProfileFolder() + name, "kept");
            // Temp is replaced by a folder, so a directory in the profile folder must also stay.
            fs::remove(home_.ProfileFolder() + "Temp");
            fs::create_directory(home_.ProfileFolder() + "Temp");

            const test_support::ProcessRun run = test_support::RunInFork([&] {
                // In locked runs the child first calls AnotherInstanceHoldsLock and returns
                // without printing if that reports another holder, which fails the "saved" check;
                // unlocked runs never call it.
                if (locked && platform::AnotherInstanceHoldsLock("orsinel")) return;
                const std::error_code failed =
                    clearing ? ClearProfile() : WriteProfile(LoginDocument("fresh"));
                std::printf("%s", failed ? failed.message().c_str() : "saved");
            });
            EXPECT_EQ(run.output, "saved") << what;
            std::vector<std::string> expected = others;
            // Only a run under the lock removes the stale copies; without the lock they are
            // expected beside the others.
            if (!locked) expected.insert(expected.end(), stale_names.begin(), stale_names.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(FolderEntries(home_.ProfileFolder()), expected) << what;
            EXPECT_EQ(ReadAccessToken(), clearing ? "" : "fresh") << what;
        }
    }
}

// A folder at the profile's path makes both the write and the clearing fail with is_a_directory;
// the folder stays and nothing is left beside it.
TEST_F(LoginProfile, AProfileWithNoPlaceToGoReportsWhyAndChangesNothing) {
    GetProfileFolder();
    fs::create_directory(home_.ProfileFile());
    EXPECT_EQ(WriteProfile(LoginDocument("lost")), std::errc::is_a_directory);
    EXPECT_EQ(ClearProfile(), std::errc::is_a_directory);
    EXPECT_TRUE(fs::is_directory(home_.ProfileFile()));
    EXPECT_EQ(FolderEntries(home_.ProfileFolder()), std::vector<std::string>{"profile"});

    // No folder for the profile at all.
    fs::remove_all(home_.path() + "/data");
    // A regular file where the data folder belongs gives not_a_directory and keeps its content.
    WriteFile(home_.path() + "/data", "x");
    EXPECT_EQ(WriteProfile(LoginDocument("lost")), std::errc::not_a_directory);
    EXPECT_EQ(ClearProfile(), std::errc::not_a_directory);
    EXPECT_EQ(ReadFile(home_.path() + "/data"), "x");
    EXPECT_EQ(ReadAccessToken(), "");
}

// Without /proc the new file cannot be named from its descriptor: the named temporary file is
// the way, and nothing is left beside the profile.
TEST_F(LoginProfile, AWriteSavesTheProfileWithoutProc) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace without /proc";
    ASSERT_FALSE(WriteProfile(LoginDocument("earlier")));
    const test_support::ProcessRun run = test_support::RunInFork([] {
        // A private mount namespace keeps the change away from the host. /proc is detached, or
        // covered with an empty tmpfs when detaching fails, and any failure prints a message that
        // fails the output check.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            (::umount2("/proc", MNT_DETACH) != 0 &&
             ::mount("tmpfs", "/proc", "tmpfs", 0, nullptr) != 0)) {
            std::printf("no mount namespace without /proc");
            return;
        }
        // If /proc/self is still visible, the child prints nothing, so the test fails instead of
        // passing without covering the case.
        if (fs::exists("/proc/self")) return;
        const bool locked = !platform::AnotherInstanceHoldsLock("orsinel");
        const std::error_code failed = WriteProfile(LoginDocument("no-proc"));
        // A missing lock shows as an "unlocked " prefix, which also fails the output check.
        std::printf("%s%s", locked ? "" : "unlocked ", failed ? failed.message().c_str() : "saved");
    });
    EXPECT_EQ(run.output, "saved");
    EXPECT_EQ(ReadAccessToken(), "no-proc");
    EXPECT_EQ(FolderEntries(home_.ProfileFolder()), std::vector<std::string>{"profile"});
    EXPECT_EQ(ModeOf(home_.ProfileFile()), 0600u);
}

// A profile folder planted as a link into another user's folder, as another user's own, or open
// to others' writes: no login, clearing or removal of ours reads, replaces or removes what is
// there, not even under the instance lock, which would have stale copies removed.
TEST_F(LoginProfile, AProfileFolderThatIsNotTheUsersOwnIsNeitherReadNorChanged) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's folder";
    // A uid other than the root user's own, used as the foreign owner.
    constexpr uid_t kOtherUser = 54321;
    // ProfileFolder ends with a slash, so the link or folder is created at the path without it.
    const std::string profile_folder =
        home_.ProfileFolder().substr(0, home_.ProfileFolder().size() - 1);
    const std::string elsewhere = home_.path() + "/elsewhere";
    const auto folder_of = [](const std::string& at, mode_t mode, uid_t owner) {
        fs::create_directory(at);
        ::chmod(at.c_str(), mode);
        ::chown(at.c_str(), owner, owner);
    };
    // Returns a planting step that makes elsewhere with the given mode and owner and links the
    // profile folder to it; every kind of link is refused as a link, whatever it points at.
    const auto link_to = [&](mode_t mode, uid_t owner) {
        return [&, mode, owner] {
            folder_of(elsewhere, mode, owner);
            fs::create_directory_symlink(elsewhere, profile_folder);
            return elsewhere;
        };
    };
    const struct {
        const char* what;
        std::function<std::string()> plant;  // returns the folder whose content must stay
        platform::FolderRefusal refusal;
    } cases[] = {
        {"a link into another user's folder", link_to(0700, kOtherUser),
         platform::FolderRefusal::kLink},
        {"a link to a system folder", link_to(0755, 0), platform::FolderRefusal::kLink},
        {"a link to a folder of our own", link_to(0700, ::geteuid()),
         platform::FolderRefusal::kLink},
        {"another user's folder",
         [&] {
             folder_of(profile_folder, 0700, kOtherUser);
             return profile_folder;
         },
         platform::FolderRefusal::kOtherOwner},
        {"our folder open to others' writes",
         [&] {
             folder_of(profile_folder, 0777, ::geteuid());
             return profile_folder;
         },
         platform::FolderRefusal::kOpenToOthers},
    };
    const std::string theirs = AesCbcEncryptBase64(LoginDocument("theirs"), kKey, kIv);
    for (const auto& c : cases) {
        fs::remove_all(home_.path() + "/data");
        fs::remove_all(elsewhere);
        // Only the profile folder itself is planted; its parents are ordinary folders.
        fs::create_directories(home_.path() + "/data/Zervik");
        const std::string planted = c.plant();
        // A stale-looking copy and a nested Temp folder are planted too, so any removal would show
        // in the entries.
        for (const char* name : {"profile", "profile.aB3xYz"})
            WriteFile(planted + "/" + name, theirs);
        fs::create_directories(planted + "/Temp/META-INF");
        const std::vector<std::string> before = FolderEntries(planted);

        // The child must hold the lock, so a refusal cannot come from a missing lock; it prints
        // each operation's message, then the token.
        const test_support::ProcessRun run = test_support::RunInFork([] {
            if (platform::AnotherInstanceHoldsLock("orsinel")) return;
            for (const std::error_code& outcome :
                 {WriteProfile(LoginDocument("ours")), ClearProfile(), RemoveProfile()}) {
                std::printf("%s;", outcome.message().c_str());
            }
            std::printf("%s", ReadAccessToken().c_str());
        });
        // The expected output is the refusal's message for the write, the clearing and the
        // removal, followed by an empty token.
        const std::string refused = std::error_code(c.refusal).message() + ";";
        EXPECT_EQ(run.output, refused + refused + refused) << c.what;
        EXPECT_EQ(FolderEntries(planted), before) << c.what;
        for (const char* name : {"profile", "profile.aB3xYz"}) {
            EXPECT_EQ(ReadFile(planted + "/" + name), theirs) << c.what << " " << name;
        }
    }
}

}  // namespace
