/*
 * Tests the S3 uploader's helpers: drawing and throttling the progress line, object key and
 * content type, parsing the credential-refresh answer, the credentials provider, and the refresh
 * that an InvalidAccessKeyId error starts against the fake store. Progress tests print through the
 * context's writer into a captured console and compare the exact text. Refresh tests build a
 * context holding upload info, old credentials and an HTTP client, report S3 errors, and then
 * count the requests the store recorded.
 */
#include "store_client/transport/s3_transfer_uploader.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store_client/plugins/store_messages.h"
#include "store_client/transport/base_http_client.h"
#include "tests/support/console_capture.h"
#include "tests/support/s3_test_support.h"

namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Each line starts with a carriage return, 91 spaces that blank the previous line, and a second
// carriage return before the label.
const std::string kClearedLine = "\r" + std::string(91, ' ') + "\rUpload progress: [";

// A 20-cell bar with `filled` hashes; `filled` must lie in 0..20.
std::string Bar(int filled) {
    return std::string(filled, '#') + std::string(20 - filled, ' ');
}

// A transfer's progress state on a console of the test's own.
class ProgressConsole {
  public:
    // The tests rely on Take returning only what was printed since its last call.
    std::string Printed(double percent, double speed) {
        PrintS3UploadProgress(context, percent, speed);
        return capture.Take();
    }

    console_test::ConsoleCapture capture;
    // Declared after `capture` so that the writer exists when the context is built.
    S3TransferContext context{capture.Writer()};
};

struct ProgressLineCase {
    double percent;
    double speed;
    std::string expected_tail;

    // Gives each case a readable name in test output.
    friend void PrintTo(const ProgressLineCase& line, std::ostream* out) {
        *out << line.percent << " % at " << line.speed << " kB/s";
    }
};

class S3ProgressLineTest : public ::testing::TestWithParam<ProgressLineCase> {};

TEST_P(S3ProgressLineTest, DrawsTwentyCellsAndTwoDecimals) {
    ProgressConsole console;
    EXPECT_EQ(console.Printed(GetParam().percent, GetParam().speed),
              kClearedLine + GetParam().expected_tail);
}

// Cells are truncated: 45.37 % fills 9.07 cells, shown as 9, and 4.99 % shows none. NaN and
// infinite speeds print as 0.00. Only the 100 % line ends with a newline.
INSTANTIATE_TEST_SUITE_P(
    Lines, S3ProgressLineTest,
    ::testing::Values(ProgressLineCase{45.37, 1234.5, Bar(9) + "] 45.37 %, speed: 1234.50 kB/s"},
                      ProgressLineCase{99.0, 10, Bar(19) + "] 99.00 %, speed: 10.00 kB/s"},
                      ProgressLineCase{4.99, 0, Bar(0) + "] 4.99 %, speed: 0.00 kB/s"},
                      ProgressLineCase{50, std::numeric_limits<double>::quiet_NaN(),
                                       Bar(10) + "] 50.00 %, speed: 0.00 kB/s"},
                      ProgressLineCase{50, std::numeric_limits<double>::infinity(),
                                       Bar(10) + "] 50.00 %, speed: 0.00 kB/s"},
                      ProgressLineCase{100, 0, Bar(20) + "] 100.00 %, speed: 0.00 kB/s\n"}));

// After the 100 % line, further calls print nothing, even for a lower percent.
TEST(S3ProgressTest, HundredPercentLineShowsOnceThenSilence) {
    ProgressConsole console;
    EXPECT_THAT(console.Printed(100, 5), HasSubstr("100.00 %"));
    EXPECT_THAT(console.Printed(100, 5), IsEmpty());
    EXPECT_THAT(console.Printed(40, 5), IsEmpty());
}

// Only the 300th call prints. With the last-line time an hour ahead, the elapsed time counts as
// one second, so 2048000 bytes / 1024 = 2000 kB/s.
TEST(S3ProgressTest, ActsOnEveryThreeHundredthCallOnly) {
    ProgressConsole console;
    S3TransferContext& context = console.context;
    // A clock that went back gives a speed computed over one second.
    context.progress_line.last_line_time = std::chrono::system_clock::now() + std::chrono::hours(1);
    for (int call = 1; call < 300; ++call) {
        ReportS3TransferProgress(context, 1024, 4096000);
    }
    EXPECT_THAT(console.capture.Take(), IsEmpty());

    ReportS3TransferProgress(context, 2048000, 4096000);
    EXPECT_EQ(console.capture.Take(), kClearedLine + Bar(10) + "] 50.00 %, speed: 2000.00 kB/s");

    // The next line's speed counts only the bytes since this one.
    context.progress_line.last_line_time = std::chrono::system_clock::now() + std::chrono::hours(1);
    // The second line counts 3072000 − 2048000 = 1024000 bytes over one second, which is 1000
    // kB/s, at 75 %.
    for (int call = 1; call <= 300; ++call) {
        ReportS3TransferProgress(context, 3072000, 4096000);
    }
    EXPECT_EQ(console.capture.Take(), kClearedLine + Bar(15) + "] 75.00 %, speed: 1000.00 kB/s");
}

// Zero of zero bytes must show 0.00 % with an empty bar rather than a division result outside it.
TEST(S3ProgressTest, EmptyFileStaysWithinTheBar) {
    ProgressConsole console;
    for (int call = 1; call <= 300; ++call) {
        ReportS3TransferProgress(console.context, 0, 0);
    }
    EXPECT_THAT(console.capture.Take(), HasSubstr("[" + Bar(0) + "] 0.00 %"));
}

TEST(S3TransferNamingTest, KeyAndContentType) {
    // The prefix and name are joined as they are; no slash is added.
    EXPECT_EQ(S3ObjectKey("builds/77/", "game.zip"), "builds/77/game.zip");
    EXPECT_EQ(S3ObjectKey("builds/77", "game.zip"), "builds/77game.zip");
    EXPECT_EQ(S3ContentType("game.zip"), "application/zip");
    EXPECT_EQ(S3ContentType("game.apk"), "application/apk");
}

// `name` becomes the test's name through the lambda passed to INSTANTIATE_TEST_SUITE_P.
struct RefreshAnswerCase {
    const char* name;
    bool failed;
    std::string text;
    bool complete;

    friend void PrintTo(const RefreshAnswerCase& answer, std::ostream* out) { *out << answer.name; }
};

class RefreshAnswerTest : public ::testing::TestWithParam<RefreshAnswerCase> {};

TEST_P(RefreshAnswerTest, TakesCredentialsOnlyFromACompleteAnswer) {
    RefreshedCredentials fresh;
    OnCredentialRefreshResponse(fresh, GetParam().failed, GetParam().text);
    EXPECT_EQ(fresh.complete, GetParam().complete);
    if (GetParam().complete) {
        EXPECT_EQ(fresh.credentials.accessKeyId, "NEWKEY");
        EXPECT_EQ(fresh.credentials.secretKey, "NEWSECRET");
        EXPECT_EQ(fresh.credentials.sessionToken, "session-NEWKEY");
    }
}

// An answer counts as complete only if the request did not fail, no nonzero errorCode is present,
// and the data holds all three credentials as strings.
INSTANTIATE_TEST_SUITE_P(
    Answers, RefreshAnswerTest,
    ::testing::Values(
        RefreshAnswerCase{"Complete", false,
                          upload_test::GrantAnswer("NEWKEY", "NEWSECRET", "p/", "b"), true},
        RefreshAnswerCase{"OnlyTheThreeCredentials", false,
                          R"({"data":{"accessKeyId":"NEWKEY","secretAccessKey":"NEWSECRET",)"
                          R"("sessionToken":"session-NEWKEY"}})",
                          true},
        RefreshAnswerCase{"WithoutSessionToken", false,
                          R"({"data":{"accessKeyId":"NEWKEY","secretAccessKey":"NEWSECRET"}})",
                          false},
        RefreshAnswerCase{"SessionTokenNotAString", false,
                          R"({"data":{"accessKeyId":"K","secretAccessKey":"S","sessionToken":7}})",
                          false},
        RefreshAnswerCase{"StoreError", false,
                          R"({"errorCode":401,"msg":"expired","data":{"accessKeyId":"K",)"
                          R"("secretAccessKey":"S","sessionToken":"T"}})",
                          false},
        RefreshAnswerCase{"StoreErrorWithMsgOfAnyType", false,
                          R"({"errorCode":5,"msg":null,"data":{"accessKeyId":"K",)"
                          R"("secretAccessKey":"S","sessionToken":"T"}})",
                          false},
        RefreshAnswerCase{"FailedRequest", true, "Unauthorized", false},
        RefreshAnswerCase{"NotJson", false, "<html>", false},
        RefreshAnswerCase{"Empty", false, "", false},
        RefreshAnswerCase{"Array", false, "[]", false}),
    [](const auto& info) { return std::string(info.param.name); });

// GetCredentials hands out a copy: `copy` keeps "A" after the provider switches to "D".
TEST(MyRefreshTokenTest, HandsOutCopiesOfTheLatestCredentials) {
    MyRefreshToken provider;
    EXPECT_TRUE(provider.GetCredentials().IsEmpty());
    provider.SetCredentials({"A", "B", "C", std::nullopt});
    s3::Credentials copy = provider.GetCredentials();
    provider.SetCredentials({"D", "E", "F", std::nullopt});
    EXPECT_EQ(copy.accessKeyId, "A");
    EXPECT_EQ(provider.GetCredentials().accessKeyId, "D");
    EXPECT_EQ(provider.GetCredentials().sessionToken, "F");
}

// The refresh against the fake store on the build's store port.
class CredentialRefreshTest : public ::testing::Test {
  protected:
    // The provider starts with the OLD credentials, so each test can see whether a refresh
    // replaced them.
    void SetUp() override {
        upload_info = std::make_shared<platform_service::UploadInfo>();
        upload_info->appId = "1234";
        upload_info->fileDescription.fileName = "game.zip";
        upload_info->fileDescription.permissions = {"android.permission.INTERNET"};
        context.credentials_provider = std::make_shared<MyRefreshToken>();
        context.credentials_provider->SetCredentials({"OLDKEY", "OLDSECRET", "OLDTOKEN", {}});
        context.upload_info = upload_info;
        // The gone-client test expects that resetting only this fixture's pointer leaves the
        // context without a usable client.
        context.http_client = client;
    }

    void AnswerRefreshWith(const std::string& body, int status = 200) {
        // Replaces the store's fixed answer for the refresh POST, so later requests get the new
        // body.
        fixture.Store().Answer("POST", kTemUploadInfoPath, {status, body});
    }

    void ReportError(const std::string& name) {
        // Reports an S3 error with the given name and status 403.
        OnS3TransferError(context, nullptr, nullptr, s3::Error(name, "", 403, false));
    }

    std::size_t RefreshRequests() { return fixture.Store().RequestsTo(kTemUploadInfoPath).size(); }

    // Declared first so the store, folders and trust exist before SetUp and the members after it.
    upload_test::StoreFixture fixture;
    std::shared_ptr<platform_service::UploadInfo> upload_info;
    std::shared_ptr<BaseHttpClient> client = std::make_shared<BaseHttpClient>();
    S3TransferContext context;
};

// The refresh sends the upload-address body built from the upload info and carries the signed-in
// token.
TEST_F(CredentialRefreshTest, InstallsTheStoresNewCredentials) {
    fixture.SignIn("token-1");
    AnswerRefreshWith(upload_test::GrantAnswer("NEWKEY", "NEWSECRET", "p/", "b"));
    ReportError("InvalidAccessKeyId");

    const auto requests = fixture.Store().RequestsTo(kTemUploadInfoPath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, platform_service::BuildUploadAddressBody(*upload_info));
    EXPECT_EQ(requests[0].Header("Authorization"), "bearer token-1");
    const s3::Credentials now = context.credentials_provider->GetCredentials();
    EXPECT_EQ(now.accessKeyId, "NEWKEY");
    EXPECT_EQ(now.secretKey, "NEWSECRET");
    EXPECT_EQ(now.sessionToken, "session-NEWKEY");
}

// With no SignIn the header is sent as "bearer " and arrives as "bearer".
TEST_F(CredentialRefreshTest, WithoutStoredTokenStillAsksWithBareBearer) {
    AnswerRefreshWith(upload_test::GrantAnswer("NEWKEY", "NEWSECRET", "p/", "b"));
    ReportError("InvalidAccessKeyId");
    const auto requests = fixture.Store().RequestsTo(kTemUploadInfoPath);
    ASSERT_EQ(requests.size(), 1u);
    // HTTP drops a header value's trailing blank on receipt.
    EXPECT_EQ(requests[0].Header("Authorization"), "bearer");
}

TEST_F(CredentialRefreshTest, OtherErrorsStartNoRefresh) {
    AnswerRefreshWith(upload_test::GrantAnswer("NEWKEY", "NEWSECRET", "p/", "b"));
    // Only the exact name InvalidAccessKeyId starts a refresh; the lower-case spelling does not.
    for (const char* name : {"AccessDenied", "invalidaccesskeyid", "SignatureDoesNotMatch", ""}) {
        ReportError(name);
    }
    EXPECT_EQ(RefreshRequests(), 0u);
    EXPECT_EQ(context.credentials_provider->GetCredentials().accessKeyId, "OLDKEY");
}

// Each unusable answer leaves the old key and does not block a later attempt, so three errors make
// three requests.
TEST_F(CredentialRefreshTest, UnusableAnswersInstallNothingAndTheNextErrorTriesAgain) {
    const std::pair<int, std::string> answers[] = {
        {200, R"({"data":{"accessKeyId":"K2","secretAccessKey":"S2"}})"},
        {200, R"({"errorCode":401,"msg":"token expired"})"},
        {401, ""},
    };
    for (const auto& [status, body] : answers) {
        AnswerRefreshWith(body, status);
        ReportError("InvalidAccessKeyId");
        EXPECT_EQ(context.credentials_provider->GetCredentials().accessKeyId, "OLDKEY") << body;
    }
    EXPECT_EQ(RefreshRequests(), std::size(answers));
}

// A missing client sends nothing, and the next error with a new client refreshes.
TEST_F(CredentialRefreshTest, GoneClientSendsNothingAndLeavesRefreshAllowed) {
    client.reset();
    ReportError("InvalidAccessKeyId");
    EXPECT_EQ(RefreshRequests(), 0u);

    client = std::make_shared<BaseHttpClient>();
    context.http_client = client;
    AnswerRefreshWith(upload_test::GrantAnswer("NEWKEY", "NEWSECRET", "p/", "b"));
    ReportError("InvalidAccessKeyId");
    EXPECT_EQ(RefreshRequests(), 1u);
}

// Eight threads report the error at once. The store holds the one refresh's answer, so the
// callback that refreshes stays blocked while the other seven return.
TEST_F(CredentialRefreshTest, ConcurrentErrorsStartExactlyOneRefresh) {
    // The store holds the refresh's answer until the other callbacks have returned.
    std::promise<void> release_answer;
    std::shared_future<void> answer_released = release_answer.get_future().share();
    fixture.Store().Route("POST", kTemUploadInfoPath,
                          [answer_released](const fake_store::RecordedRequest&) {
                              answer_released.wait();
                              return fake_store::Answer{
                                  200, upload_test::GrantAnswer("NEWKEY", "NEWSECRET", "p/", "b")};
                          });
    constexpr int kParts = 8;
    std::mutex returned_mutex;
    std::condition_variable one_returned;
    int returned = 0;
    std::vector<std::thread> parts;
    for (int part = 0; part < kParts; ++part) {
        parts.emplace_back([&] {
            ReportError("InvalidAccessKeyId");
            std::lock_guard<std::mutex> locked(returned_mutex);
            ++returned;
            one_returned.notify_all();
        });
    }
    {
        // Every callback but the refreshing one returns at once, without waiting for it.
        std::unique_lock<std::mutex> locked(returned_mutex);
        EXPECT_TRUE(one_returned.wait_for(locked, std::chrono::seconds(30),
                                          [&] { return returned >= kParts - 1; }));
        // Exactly seven: the refreshing callback cannot return while its answer is held.
        EXPECT_EQ(returned, kParts - 1);
    }
    // Released before the join; otherwise joining the refreshing thread would never finish.
    release_answer.set_value();
    for (std::thread& part : parts) {
        part.join();
    }
    EXPECT_EQ(RefreshRequests(), 1u);
    EXPECT_EQ(context.credentials_provider->GetCredentials().accessKeyId, "NEWKEY");

    // Given back once done: a later error refreshes again.
    ReportError("InvalidAccessKeyId");
    // The refresh slot was given back, so a later error sends a second request.
    EXPECT_EQ(RefreshRequests(), 2u);
}

}  // namespace
