// The real executable logs in against the fake store on the build's store port.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orsinel/build_config.h"
#include "store_client/profile/login_profile.h"
#include "tests/e2e/e2e_store.h"
#include "tests/e2e/orsinel_process.h"
#include "tests/peers/fake_store/fake_store.h"
#include "tests/peers/fake_store/raw_tls_server.h"
#include "tests/peers/fake_store/test_environment.h"
#include "tests/support/child_process.h"

namespace {

using e2e::Status;
using ::testing::HasSubstr;

// Every login's output starts with this text; each comparison below puts it before whatever
// follows the spinner.
const std::string kLoginParsed = e2e::CommandParsed();
// What a successful login prints after the parsed command: the success line, then the usage text.
const std::string kSignedIn =
    std::string("\nlogin sucess!!!Please continue with other commands.\n") + e2e::kUsage;
// A profile in the same shape a successful login writes, with the token "old-token". Tests write
// it first so they can see that a failed login clears it, or that a failed save leaves it exactly
// as it was.
const std::string kEarlierProfile =
    R"({"Account":{"username":"earlier","password":"","encrypt_password":""},)"
    R"("PasswordLoginOauthInfo":{"access_token":"old-token","token_type":"bearer",)"
    R"("expires_in":1,"userid":2}})";

// The names in the profile folder.
std::vector<std::string> ProfileFolderEntries() {
    // Sorted, so that the comparisons do not depend on the order the directory gives. The iterator
    // throws if the profile folder is missing.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(GetProfileFolder())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// What a login ended by a kill between naming its new profile and renaming it into place
// leaves beside the profile: a whole token.
void LeaveAnInterruptedWritesCopy(const std::string& document) {
    // WriteProfile gives a false value when it succeeds, as ASSERT_FALSE expects. The file is then
    // moved aside, so the folder holds a stray copy with a token and no "profile" at all.
    ASSERT_FALSE(WriteProfile(document));
    std::filesystem::rename(GetProfileFolder() + "profile", GetProfileFolder() + "profile.k1Ll3d");
}

// Adds nothing to StoreTest: each test gets a fresh HOME and XDG folders, and StartStore puts the
// fake store on the build's port.
class OrsinelLoginE2eTest : public e2e::StoreTest {};

TEST_F(OrsinelLoginE2eTest, SignsInAndKeepsOnlyTheTokenInTheProfile) {
    fake_store::FakeStore& store = StartStore();
    store.SetAccount({"dev@orsinel.io", "s3cret-Pass"});
    const e2e::ProcessRun run =
        e2e::RunOrsinel({"login", "-u", "dev@orsinel.io", "-p", "s3cret-Pass"});
    int frames = 0;
    // WithoutSpinner removes the "Logging in" spinner frames from the output and counts them into
    // frames; at least one frame must have been shown.
    EXPECT_EQ(e2e::WithoutSpinner(run.output, "Logging in", frames), kLoginParsed + kSignedIn);
    EXPECT_GE(frames, 1);
    EXPECT_EQ(run.exit_code, 0);
    // Only the user name and the store's token answer are kept: "password" and "encrypt_password"
    // are written empty.
    EXPECT_EQ(ReadProfile(),
              R"({"Account":{"username":"dev@orsinel.io","password":"","encrypt_password":""},)"
              R"("PasswordLoginOauthInfo":{"access_token":"fake-access-token","token_type":)"
              R"("bearer","expires_in":43199,"userid":1001}})");
    const auto requests = store.RequestsTo("/api/oauth/token");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    // The password travels hashed: the query carries a bcrypt-style "$2a$10$..." string, not
    // "s3cret-Pass". A name with "@" goes as "email=".
    EXPECT_THAT(requests[0].raw_query,
                ::testing::StartsWith("email=dev@orsinel.io&password=$2a$10$"));
}

TEST_F(OrsinelLoginE2eTest, AFailedLoginPrintsTheCauseEndsWithOneAndClearsTheProfile) {
    const struct {
        const char* what;
        std::optional<fake_store::Answer> answer;  // none: the store refuses the password itself
        std::string failure;
    } cases[] = {
        {"wrong password", std::nullopt,
         "\nerrcode:400\n\nerr_info:Incorrect username or password \n"},
        {"401", fake_store::Answer{401, R"({"error":"unauthorized"})"},
         "\nerrcode:999\n\nerr_info:Unauthorized\n"},
        {"500", fake_store::Answer{500, "oops"},
         "\nerrcode:999\n\nerr_info:Internal Server Error\n"},
        {"not JSON", fake_store::Answer{200, "<html>maintenance</html>"},
         "\nerrcode:501\n\nerr_info:Something went wrong!\n"},
        {"token without userid",
         fake_store::Answer{200, R"({"access_token":"t","token_type":"bearer","expires_in":1})"},
         "\nerrcode:501\n\nerr_info:Something went wrong!\n"},
    };
    // One store for all cases: the refused password comes first, before any scripted answer.
    fake_store::FakeStore& store = StartStore();
    // Every run below sends "wrong", so the first case, which scripts no answer, gets the store's
    // own refusal (errcode 400).
    store.SetAccount({"developer", "right"});
    for (const auto& c : cases) {
        if (c.answer) store.Answer("GET", "/api/oauth/token", *c.answer);
        // Counted before the run, so each case can check that its run made exactly one more token
        // request.
        const std::size_t earlier = store.RequestsTo("/api/oauth/token").size();
        // The stray copy and the earlier profile are both in place before the run. After a
        // failure, "profile" must read empty and no other file may remain.
        LeaveAnInterruptedWritesCopy(kEarlierProfile);
        WriteProfile(kEarlierProfile);
        const e2e::ProcessRun run = e2e::RunOrsinel({"login", "-u", "developer", "-p", "wrong"});
        int frames = 0;
        EXPECT_EQ(e2e::WithoutSpinner(run.output, "Logging in", frames),
                  kLoginParsed + Status("Login failed.") + c.failure)
            << c.what;
        EXPECT_EQ(run.exit_code, 1) << c.what;
        // The file named "profile" still exists (see the next check); only its content is gone.
        EXPECT_EQ(ReadProfile(), "") << c.what;
        // No other file keeps a token either.
        EXPECT_EQ(ProfileFolderEntries(), std::vector<std::string>{"profile"}) << c.what;
        const auto requests = store.RequestsTo("/api/oauth/token");
        ASSERT_EQ(requests.size(), earlier + 1) << c.what;
        // A name without "@" goes as "username=", where the address-like name in the first test
        // went as "email=".
        EXPECT_THAT(requests.back().raw_query,
                    ::testing::StartsWith("username=developer&password="))
            << c.what;
    }
}

// A full file system under the data folder, or a file-size limit: a login that cannot be kept
// is a failure that says why, and the profile on disk stays exactly as it was.
TEST_F(OrsinelLoginE2eTest, WhereNothingCanBeWrittenALoginFailsAndKeepsTheEarlierProfile) {
    // The data folder, over which with_mount.sh mounts a full file system in the "full disk" case.
    const std::string data = std::getenv("XDG_DATA_HOME");
    const struct {
        const char* what;
        std::vector<std::string> wrapper;  // runs the rest where the profile cannot be written
        const char* reason;
    } limits[] = {
        {"full disk",
         {"sh", std::string(ORSINEL_SOURCE_DIR) + "/tests/e2e/with_mount.sh", "full", data},
         "No space left on device"},
        {"file-size limit", {"prlimit", "--fsize=0", "--"}, "File too large"},
    };
    // A 6000-character token makes the new profile larger than kEarlierProfile, so replacing it
    // needs more room than the old file takes.
    const std::string large_token(6000, 'L');
    const struct {
        const char* what;
        std::optional<std::string> earlier;  // the profile's document before the run
    } cases[] = {
        {"first login", std::nullopt},
        {"second login with a larger profile", kEarlierProfile},
    };
    fake_store::FakeStore& store = StartStore();
    fake_store::StoreAccount account{"developer", "right"};
    account.access_token = large_token;
    store.SetAccount(account);
    const std::string profile = GetProfileFolder() + "profile";
    for (const auto& limit : limits) {
        for (const auto& c : cases) {
            const std::string what = std::string(limit.what) + ", " + c.what;
            // Each case starts without a profile; the second case then writes the earlier one.
            std::filesystem::remove(profile);
            if (c.earlier) {
                // Written by the test itself, outside the wrapper, so the earlier profile lands on
                // disk before any limit applies.
                ASSERT_FALSE(WriteProfile(*c.earlier));
            }
            const std::string before = fake_store::ReadWholeFile(profile);
            std::vector<std::string> argv = limit.wrapper;
            argv.insert(argv.end(),
                        {e2e::OrsinelPath(), "login", "-u", "developer", "-p", "right"});
            const e2e::ProcessRun run = test_support::RunProgram(argv);
            // with_mount.sh ends with 77 where it cannot make a mount namespace with a tmpfs.
            // GTEST_SKIP then ends the whole test, remaining cases included.
            if (run.exit_code == 77)
                GTEST_SKIP() << "no mount namespace with a tmpfs: " << run.errors;
            int frames = 0;
            EXPECT_EQ(e2e::WithoutSpinner(run.output, "Logging in", frames),
                      kLoginParsed + Status("Login failed.") +
                          "\nerrcode:999\n\nerr_info:cannot save the login profile: " +
                          limit.reason + "\n")
                << what;
            EXPECT_EQ(run.exit_code, 1) << what;
            EXPECT_EQ(std::filesystem::exists(profile), c.earlier.has_value()) << what;
            // Byte for byte the same as before the run, whether or not a profile existed.
            EXPECT_TRUE(fake_store::ReadWholeFile(profile) == before) << what;
            // Nothing half-written stays behind either.
            EXPECT_EQ(ProfileFolderEntries(),
                      c.earlier ? std::vector<std::string>{"profile"} : std::vector<std::string>{})
                << what;
        }
    }
    // Two limits times two cases gives four requests: the store is asked every time, and only the
    // save fails.
    EXPECT_EQ(store.RequestsTo("/api/oauth/token").size(), 4u);
}

// A user whose home folder does not exist and cannot be made has nowhere to keep a login.
TEST_F(OrsinelLoginE2eTest, WithoutAHomeFolderALoginFails) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr || std::filesystem::exists(nobody->pw_dir)) {
        GTEST_SKIP() << "needs a user \"nobody\" whose home folder does not exist";
    }
    const std::string home_folder = nobody->pw_dir;
    // What that user must read: the program and the test CA, in a folder open to all.
    test_support::TempFolder shared;
    namespace fs = std::filesystem;
    // Mode 0755, so "nobody" can enter the folder and read the program copied into it.
    fs::permissions(shared.Path(), fs::perms::owner_all | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec);
    const std::string program = shared.File("orsinel");
    const std::string ca = shared.File("ca.pem");
    fs::copy_file(e2e::OrsinelPath(), program);
    fs::copy_file(test_ca->CaFile(), ca);
    // Mode 0444: the CA copy is readable by every user.
    fs::permissions(ca, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::string runtime = shared.File("runtime");
    fs::create_directory(runtime);
    // The runtime folder, where the program keeps its single-instance lock, belongs to "nobody" so
    // the run can reach the login.
    ASSERT_EQ(::chown(runtime.c_str(), nobody->pw_uid, nobody->pw_gid), 0);

    fake_store::FakeStore& store = StartStore();
    store.SetAccount({"developer", "right"});
    test_support::ProcessOptions options;
    options.inherit_environment = false;  // no HOME, no XDG_DATA_HOME
    // SSL_CERT_FILE points the program's TLS at the copied test CA, so it accepts the fake store's
    // certificate.
    options.environment = {"PATH=/usr/bin:/bin", "SSL_CERT_FILE=" + ca,
                           "XDG_RUNTIME_DIR=" + runtime};
    options.working_directory = shared.Path();
    // setpriv sets the real and effective user and group to "nobody" and drops supplementary
    // groups, then executes the copied program.
    const e2e::ProcessRun run =
        test_support::RunProgram({"/usr/bin/setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                                  "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups",
                                  "--", program, "login", "-u", "developer", "-p", "right"},
                                 std::chrono::seconds(120), options);
    int frames = 0;
    EXPECT_EQ(e2e::WithoutSpinner(run.output, "Logging in", frames),
              kLoginParsed + Status("Login failed.") +
                  "\nerrcode:999\n\nerr_info:cannot save the login profile: Permission denied\n")
        << run.errors;
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(store.RequestsTo("/api/oauth/token").size(), 1u);
    // The run neither finds nor creates the home folder, yet the store was still asked once
    // (checked above).
    EXPECT_FALSE(fs::exists(home_folder));
}

TEST_F(OrsinelLoginE2eTest, AStoreThatCannotBeReachedIsAFailureWithTheTransportError) {
    // No store is started, so nothing answers on the store port.
    WriteProfile(kEarlierProfile);
    const e2e::ProcessRun run = e2e::RunOrsinel({"login", "-u", "developer", "-p", "pw"});
    int frames = 0;
    const std::string output = e2e::WithoutSpinner(run.output, "Logging in", frames);
    EXPECT_THAT(output, ::testing::StartsWith(kLoginParsed + Status("Login failed.") +
                                              "\nerrcode:999\n\nerr_info:"));
    // The transport error's text is not fixed, so only its form is checked: letters and spaces on
    // one line.
    EXPECT_THAT(output, ::testing::MatchesRegex(".*err_info:[A-Za-z ]+\n"));
    EXPECT_EQ(run.exit_code, 1);
    // Even a login that never reached the store clears the earlier profile.
    EXPECT_EQ(ReadProfile(), "");
}

TEST_F(OrsinelLoginE2eTest, AStoreThatDropsTheAnswerIsAFailure) {
    fake_store::FakeStore& store = StartStore();
    fake_store::Answer dropped{200, R"({"access_token":"t","token_type":"bearer"})"};
    // The store closes the connection instead of sending this answer. The error code that results
    // is not fixed, so only the "errcode:" prefix is checked.
    dropped.drop_connection = true;
    store.Answer("GET", "/api/oauth/token", dropped);
    const e2e::ProcessRun run = e2e::RunOrsinel({"login", "-u", "developer", "-p", "pw"});
    int frames = 0;
    EXPECT_THAT(e2e::WithoutSpinner(run.output, "Logging in", frames),
                ::testing::StartsWith(kLoginParsed + Status("Login failed.") + "\nerrcode:"));
    EXPECT_EQ(run.exit_code, 1);
}

TEST_F(OrsinelLoginE2eTest, AVeryLongUserNameEndsAsAFailedLoginWithoutACrash) {
    fake_store::FakeStore& store = StartStore();
    const std::string name(60000, 'a');
    // 60000 characters, then the same name with "@example.com", so both the "username=" and the
    // "email=" query forms are tried.
    for (const std::string& username : {name, name + "@example.com"}) {
        const e2e::ProcessRun run = e2e::RunOrsinel({"login", "-u", username, "-p", "pw"});
        int frames = 0;
        EXPECT_EQ(
            e2e::WithoutSpinner(run.output, "Logging in", frames),
            kLoginParsed + Status("Login failed.") + "\nerrcode:999\n\nerr_info:URI Too Long\n")
            << username.size();
        EXPECT_EQ(run.exit_code, 1) << username.size();
        EXPECT_EQ(run.errors, "") << username.size();
    }
    // Neither request reached the store, although each run reports "URI Too Long".
    EXPECT_TRUE(store.RequestsTo("/api/oauth/token").empty());
}

// A store whose status line or header line runs to 100,000 characters.
TEST_F(OrsinelLoginE2eTest, AnOverlongAnswerLineEndsAsAFailedLoginWithoutACrash) {
    const std::string filler(100000, 'x');
    const std::string body = "Content-Length: 2\r\n\r\n{}";
    // An overlong reason phrase, an overlong status field and an overlong header line. Each is
    // followed by a valid header and a two-byte body.
    for (const std::string& answer :
         {"HTTP/1.1 200 " + filler + "\r\n" + body, "HTTP/1.1 " + filler + "\r\n" + body,
          "HTTP/1.1 200 OK\r\nX-Long: " + filler + "\r\n" + body}) {
        // Answers every connection on the store port with these fixed bytes over TLS, using the
        // test CA's server certificate and key.
        fake_store::RawTlsServer store(test_ca->ServerCert(), test_ca->ServerKey(), answer,
                                       e2e::BuildStorePort());
        const e2e::ProcessRun run = e2e::RunOrsinel({"login", "-u", "dev", "-p", "pw"});
        int frames = 0;
        EXPECT_EQ(e2e::WithoutSpinner(run.output, "Logging in", frames),
                  kLoginParsed + Status("Login failed.") + "\nerrcode:999\n\nerr_info:Read\n")
            << answer.substr(0, 20);
        EXPECT_EQ(run.exit_code, 1) << answer.substr(0, 20);
        EXPECT_EQ(run.errors, "") << answer.substr(0, 20);
        // Exactly one connection per run: the failed read is not retried.
        EXPECT_EQ(store.Connections(), 1) << answer.substr(0, 20);
    }
}

}  // namespace
