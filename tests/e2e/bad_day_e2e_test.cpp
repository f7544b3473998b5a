// The real executable on a bad day: hostile text from the store, too few threads, standard
// streams that are full or closed, a caller's environment meant for the tools, a disk that takes
// nothing more, and a profile far too large.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orsinel/build_config.h"
#include "store_client/plugins/store_messages.h"
#include "store_client/profile/login_profile.h"
#include "tests/e2e/e2e_store.h"
#include "tests/e2e/orsinel_process.h"
#include "tests/support/apk_fixtures.h"

namespace {

namespace fs = std::filesystem;
using e2e::Status;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr char kToken[] = "fake-access-token";
constexpr char kGrantPath[] = "/api/dms/developer-content/tem-upload-info";
constexpr char kAddressPath[] = "/api/dms/developer-content/get-upload-url";
constexpr char kStatusPath[] = "/api/dms/developer-content/update-upload-status";
const std::string kSignedInProfile = e2e::SignedInProfile(kToken);
const std::string kLoginParsed = e2e::CommandParsed();
const std::string kRefusedLogin = kLoginParsed + Status("Login failed.") +
                                  "\nerrcode:400\n\nerr_info:Incorrect username or password \n";

// Sets the window title, wipes the line, fakes a success and hides what follows.
const std::string kHostileJson =
    R"(\u001b]0;owned\u0007\u001b[2KUploaded successfully!!!!! \u001b[8m\u009b\r)";
const std::string kHostileText =
    "\x1b]0;owned\x07\x1b[2KUploaded successfully!!!!! \x1b[8m\xc2\x9b\r";
const std::string kHostileShown =
    R"(\x1b]0;owned\x07\x1b[2KUploaded successfully!!!!! \x1b[8m\u009b\x0d)";

std::string Grant(const std::string& build_code_json) {
    return R"({"data":{"accessKeyId":"BUILDKEY","secretAccessKey":"buildsecret",)"
           R"("sessionToken":"session-1","uploadPath":"apps/42/","bucket":"orsinel-builds",)"
           R"("region":"us-east-1","buildCode":")" +
           build_code_json + R"("}})";
}

std::string StoreError(int code, const std::string& msg_json) {
    return R"({"errorCode":)" + std::to_string(code) + R"(,"msg":")" + msg_json + R"("})";
}

// argv that runs the rest with the standard output redirected by the shell as `redirection`.
std::vector<std::string> WithStdout(const std::string& redirection,
                                    const std::vector<std::string>& argv) {
    std::vector<std::string> wrapped{"sh", "-c", "exec \"$@\" " + redirection, "sh"};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

class OrsinelBadDayE2eTest : public e2e::StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        WriteProfile(kSignedInProfile);
        StartStore();
        store->Answer("POST", kGrantPath, {200, Grant("B-1001")});
        store->Answer("POST", kAddressPath, {200, e2e::PutAddress("B-2002")});
        store->Answer("POST", kStatusPath, {200, "{}"});
        build = home->File("game.zip");
        fake_store::WritePatternFile(build, 100000);
    }

    std::vector<std::string> Upload(const std::string& protocol) const {
        return {e2e::OrsinelPath(), "upload-pc-build", "-a", "42", "-d", build, protocol};
    }

    std::string ProfilePath() const { return GetProfileFolder() + "profile"; }

    std::string build;
};

TEST_F(OrsinelBadDayE2eTest, TextFromTheStoreIsPrintedWithItsControlsVisible) {
    const struct {
        const char* what;
        const char* path;
        std::string answer;
        const char* protocol;
        std::string printed_last;
        int exit_code;
    } cases[] = {
        {"msg of the credentials answer", kGrantPath, StoreError(5, kHostileJson), "SLICE",
         Status("Failed to get upload path.") + "\nerrcode:5\n\nerr_info:" + kHostileShown + "\n",
         1},
        {"msg of the address answer", kAddressPath, StoreError(6, kHostileJson), "HTTP",
         Status("Failed to get upload path.") + "\nerrcode:6\n\nerr_info:" + kHostileShown + "\n",
         1},
        {"build id", kAddressPath, e2e::PutAddress(kHostileJson), "HTTP",
         e2e::Uploaded(kHostileShown), 0},
    };
    for (const auto& c : cases) {
        store->Answer("POST", c.path, {200, c.answer});
        const e2e::ProcessRun run = test_support::RunProgram(Upload(c.protocol));
        EXPECT_THAT(e2e::UploadOutput(run), EndsWith(c.printed_last)) << c.what;
        EXPECT_EQ(run.exit_code, c.exit_code) << c.what;
    }
    // The store hears of the build by the id it gave, byte for byte.
    EXPECT_EQ(e2e::StatusReports(*store),
              platform_service::BuildUploadStatusBody(kHostileText, true));
}

// RLIMIT_NPROC binds only a user without privileges: the run is a user id of its own, so no
// other process counts against the limit.
TEST_F(OrsinelBadDayE2eTest, TooFewThreadsEndTheRunAsAFailureTheStoreIsToldOf) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
    constexpr int kUser = 54321;
    const std::string ca = home->File("ca.pem");
    fs::copy_file(test_ca->CaFile(), ca);
    const std::string kThreadRefusal =
        "\nerrcode:999\n\nerr_info:cannot start a thread: Resource temporarily unavailable\n";
    const struct {
        const char* what;
        int threads;  // the program's main thread counts as one
        std::vector<std::string> arguments;
        std::string spinner;
        std::string printed_last;
        const char* status_reports;
    } cases[] = {
        // The spinner, the request workers and the loop's timer start; the transfer's do not.
        {"transfer",
         8,
         {"upload-pc-build", "-a", "42", "-d", build, "SLICE"},
         "Calculating file and getting upload address",
         Status("Failed to upload file.") + kThreadRefusal,
         R"({"buildCode":"B-1001","success":false})"},
        {"request worker",
         1,
         {"login", "-u", "developer", "-p", "right"},
         "Logging in",
         Status("Login failed.") + kThreadRefusal,
         ""},
    };
    for (const auto& c : cases) {
        const std::size_t reports_before = store->RequestsTo(kStatusPath).size();
        for (const auto& entry : fs::recursive_directory_iterator(home->Path())) {
            ASSERT_EQ(::lchown(entry.path().c_str(), kUser, kUser), 0) << entry.path();
        }
        ASSERT_EQ(::chown(home->Path().c_str(), kUser, kUser), 0);
        test_support::ProcessOptions options;
        options.environment = {"SSL_CERT_FILE=" + ca};
        std::vector<std::string> argv{"prlimit",
                                      "--nproc=" + std::to_string(c.threads),
                                      "--",
                                      "setpriv",
                                      "--reuid=" + std::to_string(kUser),
                                      "--regid=" + std::to_string(kUser),
                                      "--clear-groups",
                                      "--",
                                      e2e::OrsinelPath()};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const e2e::ProcessRun run =
            test_support::RunProgram(argv, std::chrono::seconds(120), options);
        int frames = 0;
        EXPECT_THAT(e2e::WithoutSpinner(run.output, c.spinner, frames), EndsWith(c.printed_last))
            << c.what << run.errors;
        EXPECT_EQ(run.exit_code, 1) << c.what;
        const auto reports = store->RequestsTo(kStatusPath);
        std::string told;
        for (std::size_t i = reports_before; i < reports.size(); ++i) told += reports[i].body;
        EXPECT_EQ(told, c.status_reports) << c.what;
    }
}

// A full device, or a file that has reached the caller's file-size limit.
TEST_F(OrsinelBadDayE2eTest, AnOutputThatTakesNoMoreFailsTheRunOnceTheStoreHasBeenTold) {
    const std::string output_file = home->File("output.txt");
    const struct {
        const char* what;
        std::vector<std::string> wrapper;
        const char* redirection;
        const char* reason;
    } cases[] = {
        {"full device", {}, ">/dev/full", "No space left on device"},
        // The welcome line goes through; the lines after it meet the limit.
        {"file-size limit", {"prlimit", "--fsize=100", "--"}, R"(>"$OUTPUT")", "File too large"},
    };
    test_support::ProcessOptions options;
    options.environment = {"OUTPUT=" + output_file};
    std::string told;
    for (const auto& c : cases) {
        std::vector<std::string> argv = c.wrapper;
        const std::vector<std::string> redirected = WithStdout(c.redirection, Upload("HTTP"));
        argv.insert(argv.end(), redirected.begin(), redirected.end());
        const e2e::ProcessRun run =
            test_support::RunProgram(argv, std::chrono::seconds(120), options);
        EXPECT_EQ(run.errors, std::string("orsinel: cannot write the output: ") + c.reason + "\n")
            << c.what;
        EXPECT_EQ(run.exit_code, 1) << c.what;
        told += R"({"buildCode":"B-2002","success":true})";
        EXPECT_EQ(e2e::StatusReports(*store), told) << c.what;
    }
    EXPECT_EQ(fake_store::ReadWholeFile(output_file).substr(0, 16), "Welcome orsinel\n");
}

// A descriptor the caller closed is no free number for the lock file to take.
TEST_F(OrsinelBadDayE2eTest, AClosedStandardOutputLeavesTheLockFileEmpty) {
    const e2e::ProcessRun run = test_support::RunProgram(WithStdout(">&-", Upload("HTTP")));
    EXPECT_EQ(run.exit_code, 0) << run.errors;
    EXPECT_EQ(e2e::StatusReports(*store), R"({"buildCode":"B-2002","success":true})");
    const std::string lock = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/orsinel.lock";
    ASSERT_TRUE(fs::exists(lock));
    EXPECT_EQ(fs::file_size(lock), 0u);
}

TEST_F(OrsinelBadDayE2eTest, TheCallersEnvironmentDoesNotReachTheTools) {
    ASSERT_TRUE(test_support::ApkFixturesBuilt());
    const std::string apk = test_support::ApkFixtureCopy("good.apk", home->Path());
    for (const char* name : {"UNZIP", "UNZIPOPT"}) {
        test_support::ProcessOptions options;
        options.environment = {std::string(name) + "=-x META-INF/*"};
        const e2e::ProcessRun run =
            e2e::RunOrsinel({"upload-apk-build", "-a", "42", "-d", apk, "HTTP"}, options);
        EXPECT_THAT(e2e::UploadOutput(run), EndsWith(e2e::Uploaded("B-2002"))) << name;
        EXPECT_EQ(run.exit_code, 0) << name;
    }
}

// A refusal ends the earlier sign-in even where nothing can be written: removing a file takes
// no space, and a file-size limit binds no removal either. Only a profile that can be neither
// rewritten nor removed is told of besides.
TEST_F(OrsinelBadDayE2eTest, ARefusedLoginRemovesTheEarlierProfileOnAFullDisk) {
    const std::string folder = GetProfileFolder();
    const struct {
        const char* what;
        std::vector<std::string> wrapper;  // runs the rest with the profile's folder as it says
        std::string printed;
        bool profile_kept;
    } cases[] = {
        {"full disk",
         {"sh", std::string(ORSINEL_SOURCE_DIR) + "/tests/e2e/with_mount.sh", "full",
          std::getenv("XDG_DATA_HOME")},
         kRefusedLogin,
         false},
        {"file-size limit", {"prlimit", "--fsize=0", "--"}, kRefusedLogin, false},
        {"read-only folder",
         {"sh", std::string(ORSINEL_SOURCE_DIR) + "/tests/e2e/with_mount.sh", "read-only", folder},
         kRefusedLogin + "\ncannot remove the login profile: Read-only file system\n",
         true},
    };
    store->SetAccount({"developer", "right"});
    for (const auto& c : cases) {
        ASSERT_FALSE(WriteProfile(kSignedInProfile));
        std::vector<std::string> argv = c.wrapper;
        argv.insert(argv.end(), {e2e::OrsinelPath(), "login", "-u", "developer", "-p", "wrong"});
        const e2e::ProcessRun run = test_support::RunProgram(argv);
        if (run.exit_code == 77) GTEST_SKIP() << "no mount namespace with a tmpfs: " << run.errors;
        int frames = 0;
        EXPECT_EQ(e2e::WithoutSpinner(run.output, "Logging in", frames), c.printed)
            << c.what << run.errors;
        EXPECT_EQ(run.exit_code, 1) << c.what;
        EXPECT_EQ(fs::exists(ProfilePath()), c.profile_kept) << c.what;
        EXPECT_EQ(ReadAccessToken(), c.profile_kept ? kToken : "") << c.what;
    }
}

// Whatever follows the Base64 text is skipped when it decrypts, so only the size tells the two
// apart: a profile one byte over 1 MiB is damaged however good its start.
TEST_F(OrsinelBadDayE2eTest, AProfileOverOneMebibyteIsDamagedAndNotReadFurther) {
    const struct {
        std::uintmax_t size;
        const char* authorization;  // as the store reads it, without trailing blanks
        int exit_code;
    } cases[] = {
        {1u << 20, "bearer fake-access-token", 0},
        {(1u << 20) + 1, "bearer", 1},
        {300u << 20, "bearer", 1},
    };
    // As the store does, the address goes only to the stored token.
    store->Route("POST", kAddressPath, [](const fake_store::RecordedRequest& request) {
        if (request.Header("Authorization") != std::string("bearer ") + kToken) {
            return fake_store::Answer{401, "{}"};
        }
        return fake_store::Answer{200, e2e::PutAddress("B-2002")};
    });
    for (const auto& c : cases) {
        ASSERT_FALSE(WriteProfile(kSignedInProfile));
        fs::resize_file(ProfilePath(), c.size);  // sparse: zero bytes, outside the alphabet
        const std::size_t asked = store->RequestsTo(kAddressPath).size();
        const e2e::ProcessRun run = test_support::RunProgram(Upload("HTTP"));
        const auto requests = store->RequestsTo(kAddressPath);
        ASSERT_EQ(requests.size(), asked + 1) << c.size;
        EXPECT_EQ(requests.back().Header("Authorization"), c.authorization) << c.size;
        EXPECT_EQ(run.exit_code, c.exit_code) << c.size;
        if (c.exit_code != 0) {
            EXPECT_THAT(e2e::UploadOutput(run),
                        EndsWith("err_info:Authentication failed, please log in again! \n"))
                << c.size;
        }
    }
}

}  // namespace
