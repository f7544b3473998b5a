// The real executable uploads PC and APK builds through the fake store (build's store port) to
// s3rver (build's S3 endpoint) or to the store's pre-signed PUT target.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>

#include "store_client/profile/login_profile.h"
#include "tests/e2e/e2e_store.h"
#include "tests/e2e/orsinel_process.h"
#include "tests/support/apk_fixtures.h"

namespace {

using e2e::Status;
using e2e::Uploaded;
using e2e::UploadOutput;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The profile written in SetUp holds this token, and Authorized demands exactly it.
constexpr char kToken[] = "fake-access-token";
constexpr char kBucket[] = "orsinel-builds";
// The key id matches Grant("BUILDKEY", …) and the secret matches its secretAccessKey, so only
// grants naming BUILDKEY are accepted by s3rver.
constexpr char kKeys[] = "BUILDKEY:buildsecret";
// The texts are compared byte for byte with the program's output, spacing and dots included, so
// they must stay exactly as printed.
const std::string kParsed = "Welcome orsinel\n" + Status("Loading command") +
                            Status("Loading command.") + Status("Loading command..");
const std::string kDefaultNote = "\nNo protocol is used, SLICE protocol is used by default..\n";
const std::string kSliceNote = "\nUse the SLICE  protocol.\n";
const std::string kHttpNote = "\nUse the HTTP protocol.\n";
// This fourth loading status marks the address request going out; every successful run's output
// starts with kParsed, a protocol note, and then this.
const std::string kAddressRequested = Status("Loading command...");
// Printed from the task loop while the transfer already runs on a pool thread, so its place
// among the progress lines varies.
const std::string kAddressReady = Status("Get the upload address successfully.");

std::string Grant(const std::string& key_id, const std::string& build_code) {
    return R"({"data":{"accessKeyId":")" + key_id +
           R"(","secretAccessKey":"buildsecret","sessionToken":"session-1",)"
           R"("uploadPath":"apps/42/","bucket":"orsinel-builds","region":"us-east-1",)"
           R"("buildCode":")" +
           build_code + R"("}})";
}

// The lowercase "bearer " matches the token_type stored in the profile; any other value, or a
// missing header, counts as unauthorized.
bool Authorized(const fake_store::RecordedRequest& request) {
    return request.Header("Authorization") == std::string("bearer ") + kToken;
}

class OrsinelUploadE2eTest : public e2e::StoreTest {
  protected:
    // The pre-signed PUT target points back at the fake store's own port on /put/builds/42, so
    // HTTP transfers are recorded as store requests and their bodies can be compared with the
    // file.
    void SetUp() override {
        StoreTest::SetUp();
        WriteProfile(R"({"Account":{"username":"dev","password":"","encrypt_password":""},)"
                     R"("PasswordLoginOauthInfo":{"access_token":")" +
                     std::string(kToken) +
                     R"(","token_type":"bearer","expires_in":1,"userid":2}})");
        StartStore();
        ServeAddress("/api/dms/developer-content/tem-upload-info", Grant("BUILDKEY", "B-1001"));
        ServeAddress("/api/dms/developer-content/get-upload-url",
                     R"({"data":{"files":["https://localhost:)" +
                         std::to_string(e2e::BuildStorePort()) +
                         R"(/put/builds/42?sig=x"],"buildCode":"B-2002"}})");
        store->Answer("POST", "/api/dms/developer-content/update-upload-status", {200, "{}"});
    }

    // Writes the same signed-in profile as SetUp, so a loop can restore sign-in after
    // ClearProfile.
    static void SignIn() {
        WriteProfile(R"({"Account":{"username":"dev","password":"","encrypt_password":""},)"
                     R"("PasswordLoginOauthInfo":{"access_token":")" +
                     std::string(kToken) +
                     R"(","token_type":"bearer","expires_in":1,"userid":2}})");
    }

    // An address route that answers only the stored token, as the store does.
    void ServeAddress(const std::string& path, const std::string& body) {
        // body is captured by value, so the route keeps its own copy after the caller's string is
        // gone.
        store->Route("POST", path, [body](const fake_store::RecordedRequest& request) {
            if (!Authorized(request)) return fake_store::Answer{401, "{}"};
            return fake_store::Answer{200, body};
        });
    }

    std::string MakeFile(const std::string& name, std::size_t size) {
        const std::string path = home->File(name);
        fake_store::WritePatternFile(path, size);
        return path;
    }

    // A slow status report: a run must not end before the store has been told.
    void AnswerStatusReportsSlowly() {
        // The 700 ms sleep makes the answer come late, and report_answered is only set after it. A
        // program that exited without waiting for the answer would leave the flag false when
        // RunOrsinel returns.
        store->Route("POST", "/api/dms/developer-content/update-upload-status",
                     [this](const fake_store::RecordedRequest&) {
                         std::this_thread::sleep_for(std::chrono::milliseconds(700));
                         report_answered = true;
                         return fake_store::Answer{200, "{}"};
                     });
    }

    // Atomic because the store's route writes it on its own thread while the test reads it on the
    // main thread.
    std::atomic<bool> report_answered{false};
};

// 60 MiB, which is 62914560 bytes, as the fileSize below shows. Both runs write the same key, so
// the object checked afterwards is the second run's, and two address requests and two status
// reports are expected.
TEST_F(OrsinelUploadE2eTest, SendsAPcBuildBySliceInPartsAndPrintsTheBuildId) {
    s3_test::S3rverPeer s3(e2e::S3rverAtBuildEndpoint(kBucket, {kKeys}));
    const std::string path = MakeFile("game_build.zip", 60u << 20);
    for (const auto& [protocol_word, note] :
         {std::pair<std::string, std::string>{"", kDefaultNote}, {"SLICE", kSliceNote}}) {
        std::vector<std::string> arguments{"upload-pc-build", "-a", "42", "-d", path};
        if (!protocol_word.empty()) arguments.push_back(protocol_word);
        const e2e::ProcessRun run = e2e::RunOrsinel(arguments);
        const std::string output = UploadOutput(run);
        EXPECT_THAT(output, StartsWith(kParsed + note + kAddressRequested)) << protocol_word;
        // The ready line is printed from the task loop while the transfer runs, so only its
        // presence is checked, not its place.
        EXPECT_THAT(output, HasSubstr(kAddressReady));
        EXPECT_THAT(output, HasSubstr("\rUpload progress: [####################] 100.00 %"));
        EXPECT_THAT(output, HasSubstr("\nFile upload finished.\n"));
        EXPECT_THAT(output, EndsWith(Uploaded("B-1001")));
        EXPECT_EQ(run.exit_code, 0) << output;
    }
    ASSERT_TRUE(s3.Has("apps/42/game_build.zip"));
    EXPECT_TRUE(s3.StoredObject("apps/42/game_build.zip") == fake_store::ReadWholeFile(path));
    // The content type and cache-control header must reach s3rver's metadata along with the bytes.
    EXPECT_THAT(s3.StoredMetadata("apps/42/game_build.zip"), HasSubstr("application/zip"));
    EXPECT_THAT(s3.StoredMetadata("apps/42/game_build.zip"), HasSubstr("public, max-age=31536000"));

    const auto address_requests = store->RequestsTo("/api/dms/developer-content/tem-upload-info");
    ASSERT_EQ(address_requests.size(), 2u);
    // The md5 between the two matched pieces is not checked. A PC build sends every APK field
    // empty and an empty permission list.
    EXPECT_THAT(address_requests[0].body,
                StartsWith(R"({"channel":"production","appId":42,"files":[{"fileName":)"
                           R"("game_build.zip","fileSize":"62914560","md5":")"));
    EXPECT_THAT(address_requests[0].body,
                EndsWith(R"(","version":"","versionCode":"","packageName":"","sdkVersion":"",)"
                         R"("sign":"","signType":"","permissions":[]}]})"));
    EXPECT_EQ(e2e::StatusReports(*store), std::string(R"({"buildCode":"B-1001","success":true})") +
                                              R"({"buildCode":"B-1001","success":true})");
}

// The HTTP path asks get-upload-url, sends one PUT to the store's target, and puts the APK's
// badging values and signature digest into the address request.
TEST_F(OrsinelUploadE2eTest, SendsAnApkByHttpWithItsBadgingAndSignature) {
    ASSERT_TRUE(test_support::ApkFixturesBuilt());
    const std::string apk = test_support::ApkFixtureCopy("good.apk", home->Path());
    const e2e::ProcessRun run =
        e2e::RunOrsinel({"upload-apk-build", "-a", "42", "-d", apk, "HTTP"});
    const std::string output = UploadOutput(run);
    EXPECT_THAT(output, StartsWith(kParsed + kHttpNote + kAddressRequested));
    EXPECT_THAT(output, HasSubstr(kAddressReady));
    EXPECT_THAT(output, HasSubstr("Start transmission :"));
    EXPECT_THAT(output, HasSubstr("\rUpload progress: ["));
    EXPECT_THAT(output, EndsWith(Uploaded("B-2002")));
    EXPECT_EQ(run.exit_code, 0) << output;

    const auto puts = store->RequestsTo("/put/builds/42");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_TRUE(puts[0].body == fake_store::ReadWholeFile(apk));
    const auto address = store->RequestsTo("/api/dms/developer-content/get-upload-url");
    ASSERT_EQ(address.size(), 1u);
    // The expected signature is the fixture's digest file with its trailing newlines removed.
    std::string fingerprint = fake_store::ReadWholeFile(test_support::ApkFixture("good.sha256"));
    while (!fingerprint.empty() && fingerprint.back() == '\n') fingerprint.pop_back();
    EXPECT_THAT(address[0].body, HasSubstr(R"("version":"1.2.3","versionCode":"42","packageName":)"
                                           R"("com.orsinel.sample","sdkVersion":"21","sign":")" +
                                           fingerprint + R"(","signType":"3","permissions":[")"));
    EXPECT_THAT(address[0].body, HasSubstr("android.permission.CAMERA"));
    EXPECT_EQ(e2e::StatusReports(*store), R"({"buildCode":"B-2002","success":true})");
}

// The file is rejected locally, with codes 1010, 1011 and 1012, so across all three runs the store
// records no request at all.
TEST_F(OrsinelUploadE2eTest, RefusesUnreadableApksBeforeAnyRequest) {
    ASSERT_TRUE(test_support::ApkFixturesBuilt());
    const std::string signature_text =
        "Failed to obtain the application signature information, please check the application "
        "signature information.";
    const struct {
        const char* apk;
        std::string failure;
    } cases[] = {
        {"text.apk", "\nerrcode:1010\n\nerr_info:Failed to get apk information!\n"},
        {"unsigned.apk", "\nerrcode:1011\n\nerr_info:" + signature_text + "\n"},
        {"badcert.apk", "\nerrcode:1012\n\nerr_info:" + signature_text + "\n"},
    };
    for (const auto& c : cases) {
        const e2e::ProcessRun run =
            e2e::RunOrsinel({"upload-apk-build", "-a", "42", "-d",
                             test_support::ApkFixtureCopy(c.apk, home->Path())});
        const std::string output = UploadOutput(run);
        EXPECT_THAT(output, StartsWith(kParsed + kDefaultNote + Status("Loading command...")));
        EXPECT_THAT(output, EndsWith(Status("Failed to get upload path.") + c.failure)) << c.apk;
        EXPECT_EQ(run.exit_code, 1) << c.apk;
    }
    EXPECT_EQ(store->Requests().size(), 0u);
}

// Store records accumulate over the loop. Taking earlier before each run checks that every failure
// costs exactly one address request and nothing after it.
TEST_F(OrsinelUploadE2eTest, AnAddressStepThatFailsEndsTheRunWithOne) {
    const std::string zip = MakeFile("build.zip", 1000);
    const struct {
        const char* what;
        bool signed_in;
        fake_store::Answer answer;
        std::string failure;
    } cases[] = {
        {"no login",
         false,
         {200, Grant("BUILDKEY", "B")},
         "\nerrcode:999\n\nerr_info:Authentication failed, please log in again! \n"},
        {"store error",
         true,
         {200, R"({"errorCode":5,"msg":"app 42 not found"})"},
         "\nerrcode:5\n\nerr_info:app 42 not found\n"},
        {"grant without region",
         true,
         {200, R"({"data":{"accessKeyId":"K"}})"},
         "\nerrcode:1001\n\nerr_info:Data parsing failed !\n"},
        {"not JSON", true, {200, "<html/>"}, "\nerrcode:1002\n\nerr_info:Something went wrong!\n"},
    };
    for (const auto& c : cases) {
        // Without a profile the route answers 401, even though the case's body is a valid grant,
        // and the run reports the authentication failure.
        if (c.signed_in) {
            SignIn();
        } else {
            ClearProfile();
        }
        // Registers this case's answer body for the address route before the run.
        ServeAddress("/api/dms/developer-content/tem-upload-info", c.answer.body);
        const std::size_t earlier = store->Requests().size();
        const e2e::ProcessRun run = e2e::RunOrsinel({"upload-pc-build", "-a", "42", "-d", zip});
        EXPECT_THAT(UploadOutput(run), EndsWith(Status("Failed to get upload path.") + c.failure))
            << c.what;
        EXPECT_EQ(run.exit_code, 1) << c.what;
        const auto requests = store->Requests();
        ASSERT_EQ(requests.size(), earlier + 1) << c.what;
        EXPECT_EQ(requests.back().path, "/api/dms/developer-content/tem-upload-info");
        // The server trims the blank that ends "bearer " without a token.
        EXPECT_EQ(requests.back().Header("Authorization"),
                  c.signed_in ? std::string("bearer ") + kToken : "bearer")
            << c.what;
    }
}

// The counter is shared through a shared_ptr, so every copy of the route lambda sees the same
// count. The first grant names STALEKEY, and every later one names BUILDKEY. At least two answers
// mean a refresh happened.
TEST_F(OrsinelUploadE2eTest, RefreshesRefusedCredentialsAndRetriesOnce) {
    s3_test::S3rverPeer s3(e2e::S3rverAtBuildEndpoint(kBucket, {kKeys}));
    const std::string zip = MakeFile("build.zip", 3u << 20);
    // The first grant names a key s3rver does not know; the refresh supplies the real one.
    auto answers = std::make_shared<std::atomic<int>>(0);
    store->Route("POST", "/api/dms/developer-content/tem-upload-info",
                 [answers](const fake_store::RecordedRequest&) {
                     return fake_store::Answer{
                         200,
                         Grant(answers->fetch_add(1) == 0 ? "STALEKEY" : "BUILDKEY", "B-3003")};
                 });
    const e2e::ProcessRun run =
        e2e::RunOrsinel({"upload-pc-build", "-a", "42", "-d", zip, "SLICE"});
    const std::string output = UploadOutput(run);
    EXPECT_THAT(output, HasSubstr("\npost-processing: \n"));
    EXPECT_THAT(output, HasSubstr("Post-processing results = sucess\n"));
    EXPECT_THAT(output, EndsWith(Uploaded("B-3003")));
    EXPECT_EQ(run.exit_code, 0) << output;
    EXPECT_GE(answers->load(), 2);
    EXPECT_TRUE(s3.StoredObject("apps/42/build.zip") == fake_store::ReadWholeFile(zip));
    EXPECT_EQ(e2e::StatusReports(*store), R"({"buildCode":"B-3003","success":true})");
}

// No protocol word means SLICE. Every grant names STALEKEY, so the first attempt and the retry
// both fail, nothing is stored, and the report says false.
TEST_F(OrsinelUploadE2eTest, ATransferThatNeverArrivesIsAFailure) {
    s3_test::S3rverPeer s3(e2e::S3rverAtBuildEndpoint(kBucket, {kKeys}));
    const std::string zip = MakeFile("build.zip", 3u << 20);
    ServeAddress("/api/dms/developer-content/tem-upload-info", Grant("STALEKEY", "B-4004"));
    AnswerStatusReportsSlowly();
    const e2e::ProcessRun run = e2e::RunOrsinel({"upload-pc-build", "-a", "42", "-d", zip});
    EXPECT_TRUE(report_answered);
    const std::string output = UploadOutput(run);
    EXPECT_THAT(output, HasSubstr("Post-processing results = failed\n"));
    EXPECT_THAT(output,
                EndsWith(Status("Failed to upload file.") + "\nerrcode:999\n\nerr_info:\n"));
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(e2e::StatusReports(*store), R"({"buildCode":"B-4004","success":false})");
    EXPECT_FALSE(s3.Has("apps/42/build.zip"));
}

TEST_F(OrsinelUploadE2eTest, AFailedTransferEndsOnlyOnceTheStoreHasBeenTold) {
    const std::string zip = MakeFile("build.zip", 5000);
    // Only the PUT fails. The reason phrase of the 500 answer becomes err_info.
    store->Answer("PUT", "/put/builds/42", {500, "{}"});
    AnswerStatusReportsSlowly();
    const e2e::ProcessRun run = e2e::RunOrsinel({"upload-pc-build", "-a", "42", "-d", zip, "HTTP"});
    EXPECT_TRUE(report_answered);
    EXPECT_THAT(UploadOutput(run), EndsWith(Status("Failed to upload file.") +
                                            "\nerrcode:999\n\nerr_info:Internal Server Error\n"));
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(e2e::StatusReports(*store), R"({"buildCode":"B-2002","success":false})");
}

TEST_F(OrsinelUploadE2eTest, AFailedStatusReportIsAFailedUpload) {
    const std::string zip = MakeFile("build.zip", 5000);
    // The transfer itself succeeds, with one PUT and a report saying true. The 500 answer to that
    // report still makes the run fail with status 1.
    store->Answer("POST", "/api/dms/developer-content/update-upload-status", {500, "{}"});
    const e2e::ProcessRun run = e2e::RunOrsinel({"upload-pc-build", "-a", "42", "-d", zip, "HTTP"});
    EXPECT_THAT(UploadOutput(run), EndsWith(Status("Failed to upload file.") +
                                            "\nerrcode:999\n\nerr_info:Internal Server Error\n"));
    EXPECT_EQ(run.exit_code, 1);
    ASSERT_EQ(store->RequestsTo("/put/builds/42").size(), 1u);
    EXPECT_EQ(e2e::StatusReports(*store), R"({"buildCode":"B-2002","success":true})");
}

TEST_F(OrsinelUploadE2eTest, LogsInThenUploads) {
    store->SetAccount({"dev@orsinel.io", "s3cret"});
    ClearProfile();
    // The login run writes the profile that the upload run then uses.
    ASSERT_EQ(e2e::RunOrsinel({"login", "-u", "dev@orsinel.io", "-p", "s3cret"}).exit_code, 0);
    const std::string zip = MakeFile("build.zip", 70000);
    const e2e::ProcessRun run = e2e::RunOrsinel({"upload-pc-build", "-a", "42", "-d", zip, "HTTP"});
    EXPECT_THAT(UploadOutput(run), EndsWith(Uploaded("B-2002")));
    EXPECT_EQ(run.exit_code, 0);
}

// Proxy and key-log variables, common in CI shells, are none of the program's: every request
// goes straight to its server, no TLS secret is written, and each store request names the client.
TEST_F(OrsinelUploadE2eTest, ProxyAndKeyLogVariablesChangeNothing) {
    s3_test::S3rverPeer s3(e2e::S3rverAtBuildEndpoint(kBucket, {kKeys}));
    store->SetAccount({"dev@orsinel.io", "s3cret"});
    ClearProfile();
    const std::string key_log = home->File("tls-keys.log");
    // If any request followed the proxy variables, it would go to this address instead of its
    // server and fail.
    const std::string dead_proxy = "http://127.0.0.1:9";
    test_support::ProcessOptions options;
    // NO_PROXY and no_proxy are emptied so that no bypass list can hide proxy use, and
    // SSLKEYLOGFILE names a file that must still be absent at the end.
    options.environment = {"SSLKEYLOGFILE=" + key_log, "NO_PROXY=", "no_proxy="};
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        options.environment.push_back(std::string(name) + "=" + dead_proxy);
    }
    const e2e::ProcessRun login =
        e2e::RunOrsinel({"login", "-u", "dev@orsinel.io", "-p", "s3cret"}, options);
    EXPECT_EQ(login.exit_code, 0) << login.output;
    const std::string zip = MakeFile("build.zip", 70000);
    for (const auto& [protocol, build_code] :
         {std::pair<std::string, std::string>{"SLICE", "B-1001"}, {"HTTP", "B-2002"}}) {
        const e2e::ProcessRun run =
            e2e::RunOrsinel({"upload-pc-build", "-a", "42", "-d", zip, protocol}, options);
        EXPECT_THAT(UploadOutput(run), EndsWith(Uploaded(build_code))) << protocol;
        EXPECT_EQ(run.exit_code, 0) << protocol;
    }
    EXPECT_TRUE(s3.Has("apps/42/build.zip"));
    EXPECT_FALSE(std::filesystem::exists(key_log));

    std::set<std::string> paths;
    for (const auto& request : store->Requests()) {
        paths.insert(request.path);
        // The header is checked on every recorded request, the HTTP PUT included.
        EXPECT_EQ(request.Header("User-Agent"), "orsinel/1.3.2") << request.path;
    }
    // The set of paths shows that the login, both address routes, the status report and the PUT
    // each reached the store directly.
    EXPECT_EQ(paths, (std::set<std::string>{
                         "/api/oauth/token", "/api/dms/developer-content/tem-upload-info",
                         "/api/dms/developer-content/get-upload-url",
                         "/api/dms/developer-content/update-upload-status", "/put/builds/42"}));
}

}  // namespace
