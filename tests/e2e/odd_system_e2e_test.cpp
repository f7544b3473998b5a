// The real executable on systems a little unlike the usual one: no /proc, a profile folder that
// is read-only, full or on a file system without modes, and a profile folder planted as a link
// into another user's folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "store_client/profile/login_profile.h"
#include "tests/e2e/e2e_store.h"
#include "tests/e2e/orsinel_process.h"
#include "tests/support/apk_fixtures.h"

namespace {

namespace fs = std::filesystem;
using e2e::Status;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kToken[] = "fake-access-token";
constexpr char kAddressPath[] = "/api/dms/developer-content/get-upload-url";
constexpr uid_t kOtherUser = 54321;
// A sanitizer's runtime reads its settings through /proc and looks for leaks through it at the
// end: a sanitizer build of the program cannot run without /proc.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif
const std::string kSignedInProfile = e2e::SignedInProfile(kToken);
const std::string kLoginParsed = e2e::CommandParsed();
const std::string kSignedIn =
    std::string("\nlogin sucess!!!Please continue with other commands.\n") + e2e::kUsage;
const std::string kNoUploadPath =
    Status("Failed to get upload path.") + "\nerrcode:999\n\nerr_info:";

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code missing;
    for (fs::directory_iterator it(folder, missing), end; !missing && it != end; ++it) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class OddSystemE2eTest : public e2e::StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "needs root for mount namespaces and other users";
        ASSERT_TRUE(test_support::ApkFixturesBuilt());
        StartStore();
        store->SetAccount({"developer", "right"});
        store->Answer("POST", kAddressPath, {200, e2e::PutAddress("B-2002")});
        store->Answer("POST", "/api/dms/developer-content/update-upload-status", {200, "{}"});
        profile_folder = GetProfileFolder();
        temp_folder = profile_folder + "Temp";
        apk = test_support::ApkFixtureCopy("good.apk", home->Path());
    }

    // Runs the program in with_mount.sh of that kind over that folder; 77: no such mount here.
    static e2e::ProcessRun RunWithMount(const std::string& kind, const std::string& folder,
                                        const std::vector<std::string>& arguments) {
        std::vector<std::string> argv{"sh", ORSINEL_SOURCE_DIR "/tests/e2e/with_mount.sh", kind,
                                      folder, e2e::OrsinelPath()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return test_support::RunProgram(argv);
    }

    std::vector<std::string> Upload() const {
        return {"upload-apk-build", "-a", "42", "-d", apk, "HTTP"};
    }

    std::string profile_folder;  // ends with "/"
    std::string temp_folder;
    std::string apk;
};

const std::vector<std::string> kLogin{"login", "-u", "developer", "-p", "right"};

// The unnamed profile file cannot be named through /proc, and the tools cannot be handed the
// package through it: the named temporary file and the package's own name serve instead.
TEST_F(OddSystemE2eTest, WithoutProcALoginAndAnApkUploadWork) {
    if (kSanitizerBuild) GTEST_SKIP() << "a sanitizer's runtime needs /proc";
    const e2e::ProcessRun login = RunWithMount("no-proc", "-", kLogin);
    if (login.exit_code == 77) GTEST_SKIP() << "no mount namespace without /proc";
    int frames = 0;
    EXPECT_EQ(e2e::WithoutSpinner(login.output, "Logging in", frames), kLoginParsed + kSignedIn)
        << login.errors;
    EXPECT_EQ(login.exit_code, 0) << login.errors;
    EXPECT_EQ(ReadAccessToken(), kToken);
    EXPECT_EQ(Entries(profile_folder), std::vector<std::string>{"profile"});

    const e2e::ProcessRun upload = RunWithMount("no-proc", "-", Upload());
    EXPECT_THAT(e2e::UploadOutput(upload), EndsWith(e2e::Uploaded("B-2002"))) << upload.errors;
    EXPECT_EQ(upload.exit_code, 0) << upload.errors;
    const auto address = store->RequestsTo(kAddressPath);
    ASSERT_EQ(address.size(), 1u);
    std::string fingerprint = fake_store::ReadWholeFile(test_support::ApkFixture("good.sha256"));
    fingerprint.erase(fingerprint.find_last_not_of('\n') + 1);
    EXPECT_THAT(address[0].body, HasSubstr(R"("sign":")" + fingerprint + R"(","signType":"3")"));
    EXPECT_EQ(Entries(profile_folder), std::vector<std::string>{"profile"});
}

// Where the package cannot be extracted, the run says why and what was being done, never that
// the signature is missing, asks the store nothing and leaves no part of an extraction behind.
TEST_F(OddSystemE2eTest, AnApkThatCannotBeExtractedNamesTheCause) {
    const std::string cannot_extract = "Error: Failed to extract APK to temporary directory.\n";
    const std::string cannot_clear = "Error: Failed to clear temporary directory.\n";
    const struct {
        const char* what;
        const char* kind;
        bool earlier_extraction;  // a Temp left by a failure of the package's
        std::string printed;
        std::string failure;
    } cases[] = {
        {"read-only", "read-only", false, cannot_extract,
         "cannot extract the APK into " + temp_folder + ": Read-only file system"},
        {"read-only, with an earlier extraction", "read-only", true, cannot_clear,
         "cannot clear " + temp_folder + ": Read-only file system"},
        {"full", "full", false, cannot_extract,
         "cannot extract the APK into " + temp_folder + ": No space left on device"},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(WriteProfile(kSignedInProfile));
        fs::remove_all(temp_folder);
        if (c.earlier_extraction) {
            fs::create_directories(temp_folder + "/META-INF");
            fake_store::WritePatternFile(temp_folder + "/META-INF/CERT.RSA", 100);
        }
        const std::vector<std::string> before = Entries(temp_folder);
        const e2e::ProcessRun run = RunWithMount(c.kind, profile_folder, Upload());
        if (run.exit_code == 77) GTEST_SKIP() << "no " << c.kind << " mount: " << run.errors;
        const std::string output = e2e::UploadOutput(run);
        EXPECT_THAT(output, HasSubstr(c.printed)) << c.what;
        EXPECT_THAT(output, EndsWith(kNoUploadPath + c.failure + "\n")) << c.what;
        EXPECT_THAT(output, Not(HasSubstr("signature"))) << c.what;
        EXPECT_EQ(run.exit_code, 1) << c.what;
        EXPECT_EQ(Entries(temp_folder), before) << c.what;
        EXPECT_EQ(ReadAccessToken(), kToken) << c.what;
    }
    EXPECT_TRUE(store->Requests().empty());
}

// FAT through FUSE has neither fchmod nor unnamed files. A profile created with its mode is
// kept; one that others may read is refused.
TEST_F(OddSystemE2eTest, ALoginOnAFileSystemWithoutModesKeepsOnlyAPrivateProfile) {
    const std::string data = std::getenv("XDG_DATA_HOME");
    for (const char* kind : {"vfat", "vfat-open"}) {
        const bool open = kind == std::string("vfat-open");
        const e2e::ProcessRun run = RunWithMount(kind, data, kLogin);
        if (run.exit_code == 77) GTEST_SKIP() << "no FAT file system through FUSE: " << run.errors;
        int frames = 0;
        EXPECT_EQ(
            e2e::WithoutSpinner(run.output, "Logging in", frames),
            kLoginParsed + (open ? Status("Login failed.") +
                                       "\nerrcode:999\n\nerr_info:cannot save the login profile: "
                                       "Function not implemented\n"
                                 : kSignedIn))
            << kind << run.errors;
        EXPECT_EQ(run.exit_code, open ? 1 : 0) << kind;
        if (open) {
            EXPECT_EQ(Entries(profile_folder), std::vector<std::string>{}) << kind;
            continue;
        }
        EXPECT_EQ(Entries(profile_folder), std::vector<std::string>{"profile"}) << kind;
        struct stat info {};
        ASSERT_EQ(::stat((profile_folder + "profile").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 077, 0u) << kind;
        EXPECT_EQ(ReadAccessToken(), kToken) << kind;
    }
}

// "Zervik/Profile" planted as a link into a folder that is not the user's own to use: nothing
// there is read, replaced or removed, whatever the command, and the run says why.
TEST_F(OddSystemE2eTest, AProfileFolderLinkedIntoAnotherUsersFolderIsLeftAlone) {
    const std::string theirs = home->File("theirs");
    const std::string link = profile_folder.substr(0, profile_folder.size() - 1);
    const std::string refused = ": its folder is a symbolic link\n";
    const std::string login_failed = Status("Login failed.");
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        std::string ending;
    } commands[] = {
        {"login", kLogin,
         login_failed + "\nerrcode:999\n\nerr_info:cannot save the login profile" + refused},
        {"refused login",
         {"login", "-u", "developer", "-p", "wrong"},
         login_failed + "\nerrcode:400\n\nerr_info:Incorrect username or password \n" +
             "\ncannot remove the login profile" + refused},
        {"APK upload", Upload(), kNoUploadPath + "cannot read the login profile" + refused},
    };
    const struct {
        const char* what;
        uid_t owner;
        mode_t mode;
    } targets[] = {
        {"another user's folder", kOtherUser, 0700},
        {"a folder of the system's", 0, 0755},
    };
    for (const auto& target : targets) {
        for (const auto& command : commands) {
            const std::string what = std::string(target.what) + ", " + command.what;
            fs::remove_all(link);  // the link itself, never what it leads to
            fs::remove_all(theirs);
            fs::create_directories(theirs + "/Temp/META-INF");
            fake_store::WritePatternFile(theirs + "/profile", 64);
            fake_store::WritePatternFile(theirs + "/profile.aB3xYz", 64);
            fake_store::WritePatternFile(theirs + "/Temp/META-INF/CERT.RSA", 64);
            ::chmod(theirs.c_str(), target.mode);
            for (const char* name : {"", "/profile", "/profile.aB3xYz", "/Temp"}) {
                ::chown((theirs + name).c_str(), target.owner, target.owner);
            }
            fs::create_directory_symlink(theirs, link);
            const std::size_t requests = store->Requests().size();

            const e2e::ProcessRun run = e2e::RunOrsinel(command.arguments);
            EXPECT_THAT(run.output, EndsWith(command.ending)) << what;
            EXPECT_EQ(run.exit_code, 1) << what;
            EXPECT_EQ(Entries(theirs),
                      (std::vector<std::string>{"Temp", "profile", "profile.aB3xYz"}))
                << what;
            EXPECT_EQ(Entries(theirs + "/Temp/META-INF"), std::vector<std::string>{"CERT.RSA"})
                << what;
            EXPECT_EQ(fake_store::ReadWholeFile(theirs + "/profile").size(), 64u) << what;
            EXPECT_TRUE(fs::is_symlink(link)) << what;
            // A login still asks the store; an upload never gets that far.
            EXPECT_EQ(store->Requests().size(), requests + (command.arguments[0] == "login"))
                << what;
        }
    }
}

}  // namespace
