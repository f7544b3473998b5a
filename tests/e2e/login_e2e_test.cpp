// The real executable logs in against the fake store on the build's store port.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "orsinel/build_config.h"
#include "store_client/profile/login_profile.h"
#include "tests/e2e/e2e_store.h"
#include "tests/e2e/orsinel_process.h"
#include "tests/peers/fake_store/fake_store.h"
#include "tests/peers/fake_store/raw_tls_server.h"

namespace {

using e2e::Status;
using ::testing::HasSubstr;

const std::string kLoginParsed = "Welcome orsinel\n" + Status("Loading command") +
                                 Status("Loading command.") + Status("Loading command..");
const std::string kSignedIn =
    std::string("\nlogin sucess!!!Please continue with other commands.\n") + e2e::kUsage;
const std::string kEarlierProfile =
    R"({"Account":{"username":"earlier","password":"","encrypt_password":""},)"
    R"("PasswordLoginOauthInfo":{"access_token":"old-token","token_type":"bearer",)"
    R"("expires_in":1,"userid":2}})";

class OrsinelLoginE2eTest : public e2e::StoreTest {};

TEST_F(OrsinelLoginE2eTest, SignsInAndKeepsOnlyTheTokenInTheProfile) {
    fake_store::FakeStore& store = StartStore();
    store.SetAccount({"dev@orsinel.io", "s3cret-Pass"});
    const e2e::ProcessRun run =
        e2e::RunOrsinel({"login", "-u", "dev@orsinel.io", "-p", "s3cret-Pass"});
    int frames = 0;
    EXPECT_EQ(e2e::WithoutSpinner(run.output, "Logging in", frames), kLoginParsed + kSignedIn);
    EXPECT_GE(frames, 1);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(ReadProfile(),
              R"({"Account":{"username":"dev@orsinel.io","password":"","encrypt_password":""},)"
              R"("PasswordLoginOauthInfo":{"access_token":"fake-access-token","token_type":)"
              R"("bearer","expires_in":43199,"userid":1001}})");
    const auto requests = store.RequestsTo("/api/oauth/token");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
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
    store.SetAccount({"developer", "right"});
    for (const auto& c : cases) {
        if (c.answer) store.Answer("GET", "/api/oauth/token", *c.answer);
        const std::size_t earlier = store.RequestsTo("/api/oauth/token").size();
        WriteProfile(kEarlierProfile);
        const e2e::ProcessRun run = e2e::RunOrsinel({"login", "-u", "developer", "-p", "wrong"});
        int frames = 0;
        EXPECT_EQ(e2e::WithoutSpinner(run.output, "Logging in", frames),
                  kLoginParsed + Status("Login failed.") + c.failure)
            << c.what;
        EXPECT_EQ(run.exit_code, 1) << c.what;
        EXPECT_EQ(ReadProfile(), "") << c.what;
        const auto requests = store.RequestsTo("/api/oauth/token");
        ASSERT_EQ(requests.size(), earlier + 1) << c.what;
        EXPECT_THAT(requests.back().raw_query,
                    ::testing::StartsWith("username=developer&password="))
            << c.what;
    }
}

TEST_F(OrsinelLoginE2eTest, AStoreThatCannotBeReachedIsAFailureWithTheTransportError) {
    WriteProfile(kEarlierProfile);
    const e2e::ProcessRun run = e2e::RunOrsinel({"login", "-u", "developer", "-p", "pw"});
    int frames = 0;
    const std::string output = e2e::WithoutSpinner(run.output, "Logging in", frames);
    EXPECT_THAT(output, ::testing::StartsWith(kLoginParsed + Status("Login failed.") +
                                              "\nerrcode:999\n\nerr_info:"));
    EXPECT_THAT(output, ::testing::MatchesRegex(".*err_info:[A-Za-z ]+\n"));
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(ReadProfile(), "");
}

TEST_F(OrsinelLoginE2eTest, AStoreThatDropsTheAnswerIsAFailure) {
    fake_store::FakeStore& store = StartStore();
    fake_store::Answer dropped{200, R"({"access_token":"t","token_type":"bearer"})"};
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
    EXPECT_TRUE(store.RequestsTo("/api/oauth/token").empty());
}

// A store whose status line or header line runs to 100,000 characters.
TEST_F(OrsinelLoginE2eTest, AnOverlongAnswerLineEndsAsAFailedLoginWithoutACrash) {
    const std::string filler(100000, 'x');
    const std::string body = "Content-Length: 2\r\n\r\n{}";
    for (const std::string& answer :
         {"HTTP/1.1 200 " + filler + "\r\n" + body, "HTTP/1.1 " + filler + "\r\n" + body,
          "HTTP/1.1 200 OK\r\nX-Long: " + filler + "\r\n" + body}) {
        fake_store::RawTlsServer store(test_ca->ServerCert(), test_ca->ServerKey(), answer,
                                       e2e::BuildStorePort());
        const e2e::ProcessRun run = e2e::RunOrsinel({"login", "-u", "dev", "-p", "pw"});
        int frames = 0;
        EXPECT_EQ(e2e::WithoutSpinner(run.output, "Logging in", frames),
                  kLoginParsed + Status("Login failed.") + "\nerrcode:999\n\nerr_info:Read\n")
            << answer.substr(0, 20);
        EXPECT_EQ(run.exit_code, 1) << answer.substr(0, 20);
        EXPECT_EQ(run.errors, "") << answer.substr(0, 20);
        EXPECT_EQ(store.Connections(), 1) << answer.substr(0, 20);
    }
}

}  // namespace
