/*
 * Drives AccountServicePlugin's password login against a fake store served over TLS on the build's
 * store port. It checks the request sent, the result delivered and the profile written. For each
 * test, SetUp points the user folders at a temporary folder and starts a new FakeStore. Login then
 * starts a login on a fresh recording plugin, runs the main task loop until exactly one result
 * arrives, and returns the plugin for inspection. The suite's test CA is trusted process-wide
 * before any store starts. The standalone tests at the end check the hash helpers, and check the
 * e-mail username test against std::regex on fixed and random names.
 */
#include "store_client/plugins/account_service_plugin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <thread>

#include "cli_app/entry/command_controller.h"
#include "console_framework/main_task_loop.h"
#include "http/host_and_port.h"
#include "orsinel/build_config.h"
#include "store_client/profile/login_profile.h"
#include "store_client/transport/base_http_client.h"
#include "tests/peers/fake_store/fake_store.h"
#include "tests/peers/fake_store/test_environment.h"
#include "tests/support/child_process.h"

namespace {

using namespace std::chrono_literals;
using fake_store::Answer;
using fake_store::RecordedRequest;
using platform_service::PasswordLoginResult;

constexpr char kLoginPath[] = "/api/oauth/token";

// Records every result passed to OnPasswordFinish and the thread that ran it, after the base class
// has handled it. It also exposes the plugin's protected state so tests can assert on it.
class RecordingAccountPlugin : public platform_service::AccountServicePlugin {
  public:
    void OnPasswordFinish(const PasswordLoginResult& result) override {
        // The base handler runs first, so the stored result and the profile are left exactly as
        // the plugin itself leaves them.
        AccountServicePlugin::OnPasswordFinish(result);
        delivered.push_back(result);
        delivered_on = std::this_thread::get_id();
    }

    const PasswordLoginResult& StoredResult() const { return loginResult; }
    const OauthTokenInfo& Token() const { return oauthTokenInfo; }
    const AccountInfo& Account() const { return accountInfo; }

    std::vector<PasswordLoginResult> delivered;
    std::thread::id delivered_on;
};

// Runs the main loop's tasks until one result arrived, and a little longer to catch a second.
void PumpUntilDelivered(RecordingAccountPlugin& plugin) {
    // The 30 second deadline bounds a login that never finishes. Polling every 5 ms runs the tasks
    // posted to the main loop on this thread.
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (plugin.delivered.empty() && std::chrono::steady_clock::now() < deadline) {
        MainTaskLoop::Instance()->RunPendingTasks();
        std::this_thread::sleep_for(5ms);
    }
    // Twenty more rounds, about 100 ms, give a second delivery the chance to show up in delivered.
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(5ms);
        MainTaskLoop::Instance()->RunPendingTasks();
    }
}

int StorePort() {
    // The fake store listens on the port taken from the configured store host, with 443 passed as
    // the default, so the plugin's requests reach it unchanged.
    return http::ParseHostAndPort(orsinel::build::kStoreHost, 443)->port;
}

class AccountPluginTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ca = new fake_store::TestCa();
        // Trusting the CA in this process lets HTTPS clients here accept the fake store's
        // certificate.
        ca->TrustInThisProcess();
        brinde::CommandController::GetInstance();  // the main loop belongs to this thread
    }
    static void TearDownTestSuite() {
        delete ca;
        ca = nullptr;
    }

    void SetUp() override {
        fake_store::UsePrivateUserFolders(folders);
        // Each test gets a new fixture, so each test gets a store with no earlier answers or
        // recorded requests.
        store.emplace(ca->ServerCert(), ca->ServerKey(), StorePort());
        store->SetAccount(account);
    }

    RecordingAccountPlugin& Login(const std::string& username, const std::string& password) {
        plugins.push_back(std::make_unique<RecordingAccountPlugin>());
        RecordingAccountPlugin& plugin = *plugins.back();
        // The third field is passed as "stale". PasswordLogin must accept the request, and the
        // outcome arrives later through OnPasswordFinish.
        EXPECT_TRUE(plugin.PasswordLogin({username, password, "stale"}));
        PumpUntilDelivered(plugin);
        EXPECT_EQ(plugin.delivered.size(), 1u) << "one result per login";
        return plugin;
    }

    RecordedRequest LastLoginRequest() const {
        auto requests = store->RequestsTo(kLoginPath);
        // If no login request was recorded, an empty RecordedRequest is returned, so callers see
        // empty fields instead of indexing an empty vector.
        return requests.empty() ? RecordedRequest{} : requests.back();
    }

    static fake_store::TestCa* ca;
    test_support::TempFolder folders;
    fake_store::StoreAccount account{"dev@orsinel.com", "s3cret pass"};
    std::optional<fake_store::FakeStore> store;  // started once the user folders are set
    // Plugins outlive the loop's tasks that refer to them.
    std::vector<std::unique_ptr<RecordingAccountPlugin>> plugins;
};

fake_store::TestCa* AccountPluginTest::ca = nullptr;

TEST_F(AccountPluginTest, SuccessfulLoginStoresTokenInProfileWithoutPassword) {
    // The largest uint64 expiry and a userid of zero test the edges of the number parsing. Both
    // must reach the token and the profile unchanged.
    account.expires_in = "18446744073709551615";
    account.userid = "0";
    store->SetAccount(account);
    RecordingAccountPlugin& plugin = Login(account.username, account.password);

    EXPECT_EQ(plugin.StoredResult().code, 0);
    EXPECT_EQ(plugin.StoredResult().msg, "");
    ASSERT_EQ(plugin.delivered.size(), 1u);
    EXPECT_EQ(plugin.delivered[0].code, 0);
    // The result must reach the plugin on the thread that owns the main loop, which is the test
    // thread.
    EXPECT_EQ(plugin.delivered_on, std::this_thread::get_id());
    EXPECT_EQ(plugin.Token().expires_in, UINT64_MAX);

    rapidjson::Document profile;
    profile.Parse(ReadProfile().c_str());
    ASSERT_TRUE(profile.IsObject()) << ReadProfile();
    EXPECT_STREQ(profile["Account"]["username"].GetString(), "dev@orsinel.com");
    // The profile keeps the username but holds empty strings for both the plain and the hashed
    // password.
    EXPECT_STREQ(profile["Account"]["password"].GetString(), "");
    EXPECT_STREQ(profile["Account"]["encrypt_password"].GetString(), "");
    const auto& token = profile["PasswordLoginOauthInfo"];
    EXPECT_STREQ(token["access_token"].GetString(), "fake-access-token");
    EXPECT_STREQ(token["token_type"].GetString(), "bearer");
    EXPECT_EQ(token["expires_in"].GetUint64(), UINT64_MAX);
    EXPECT_EQ(token["userid"].GetUint64(), 0u);
    // ReadAccessToken must give back the token the fake store issued.
    EXPECT_EQ(ReadAccessToken(), "fake-access-token");
}

TEST_F(AccountPluginTest, QueryNamesTheUserByEmailOrUsernameAndEncodesIt) {
    struct Case {
        std::string username;
        std::string expected_start;
    };
    const std::vector<Case> cases = {
        {"dev@orsinel.com", "email=dev@orsinel.com&password="},
        {"a.b-c_9@x1.co", "email=a.b-c_9@x1.co&password="},
        {"dev@mail.com.cn", "email=dev@mail.com.cn&password="},
        {"dev@Mail.com", "username=dev@Mail.com&password="},
        {"dev@mail-x.com", "username=dev@mail-x.com&password="},
        {"dev@mail.info", "username=dev@mail.info&password="},
        {"dev@ab.cd.com", "username=dev@ab.cd.com&password="},
        {"developer", "username=developer&password="},
        {"dev@mail.com ", "username=dev@mail.com%20&password="},
        {"<dev@mail.com", "username=%3Cdev@mail.com&password="},
        {"a&b=c+d%e f#~", "username=a%26b%3Dc%2Bd%25e%20f%23~&password="},
        {"\xC3\x9C\n", "username=%C3%9C%0A&password="},
        {"", "username=&password="},
    };
    for (const auto& c : cases) {
        Login(c.username, "pw");
        std::string query = LastLoginRequest().raw_query;
        // rfind at position 0 checks that the query begins with the expected key and the encoded
        // name.
        EXPECT_EQ(query.rfind(c.expected_start, 0), 0u) << query;
        auto pairs = fake_store::SplitQuery(query);
        // The five pairs are, in order: the name, password, client_id, the client secret and
        // grant_type.
        ASSERT_EQ(pairs.size(), 5u) << query;
        // Decoding the first value must give back the exact username, including the empty one.
        EXPECT_EQ(fake_store::PercentDecode(pairs[0].second), c.username);
    }
    // The fixed members do not depend on the name, so they are checked on the last request only.
    auto pairs = fake_store::SplitQuery(LastLoginRequest().raw_query);
    EXPECT_EQ(pairs[2], std::make_pair(std::string("client_id"), std::string("pc_client")));
    EXPECT_EQ(fake_store::PercentDecode(pairs[3].second), orsinel::build::kClientSecret);
    EXPECT_EQ(pairs[4], std::make_pair(std::string("grant_type"), std::string("password")));
}

// The hash is recomputed outside this code base, by Python's crypt module.
TEST_F(AccountPluginTest, PasswordHashMatchesAnIndependentBcrypt) {
    // Writing the password to a file lets Python read its exact bytes, including non-ASCII bytes
    // and quotes, without passing them through the command line.
    for (const std::string password : {"s3cret pass", "", "p\xC3\xA4ss&w0rd'\""}) {
        RecordingAccountPlugin& plugin = Login("developer", password);
        std::string sent = fake_store::SplitQuery(LastLoginRequest().raw_query).at(1).second;

        test_support::TempFolder scratch;
        std::string password_file = scratch.File("password");
        {
            std::unique_ptr<FILE, decltype(&fclose)> out(fopen(password_file.c_str(), "wb"),
                                                         fclose);
            fwrite(password.data(), 1, password.size(), out.get());
        }
        // The expected value is a $2a$ bcrypt hash with cost 10 and kLoginSalt as the salt. It is
        // computed over the MD5 hex digest of the password followed by kPrehashSuffix.
        std::string expected =
            test_support::RunProgram(
                {"python3", "-W", "ignore", "-c",
                 "import crypt, hashlib, sys; "
                 "pw = open(sys.argv[1], \"rb\").read(); "
                 "print(crypt.crypt(hashlib.md5(pw).hexdigest() + sys.argv[2], "
                 "\"$2a$10$\" + sys.argv[3]))",
                 password_file, orsinel::build::kPrehashSuffix, orsinel::build::kLoginSalt})
                .output;
        while (!expected.empty() && expected.back() == '\n') expected.pop_back();
        // A bcrypt string is 60 characters long, so any other length means Python failed or
        // printed something else.
        ASSERT_EQ(expected.size(), 60u) << expected;
        EXPECT_EQ(sent, expected);
        // The password sent in the query and the encrypt_password kept in the account info must
        // both equal the Python hash.
        EXPECT_EQ(plugin.Account().encrypt_password, expected);
    }
}

TEST_F(AccountPluginTest, EveryAnswerBecomesOneOutcomeAndSetsTheProfile) {
    const std::string good = R"("access_token":"t","token_type":"bearer")";
    // A 200 answer whose connection is closed partway through the body, so that reading the answer
    // fails.
    Answer dropped{200, "{\"access_token\":"};
    dropped.drop_connection = true;
    struct Case {
        std::string name;
        Answer answer;
        int64_t code;
        std::string msg;
    };
    // 400 gives its own message with code 400. Other HTTP errors give 999 with the status text,
    // and a failed read gives 999 with "Read". A 200 body that is not JSON, is an array, or has a
    // string userid, a negative or fractional expires_in or no token_type gives 501. Extra members
    // are ignored.
    const std::vector<Case> cases = {
        {"400", Answer{400, R"({"error":"invalid_grant"})"}, 400,
         "Incorrect username or password "},
        {"401", Answer{401, ""}, 999, "Unauthorized"},
        {"500", Answer{500, ""}, 999, "Internal Server Error"},
        {"dropped", dropped, 999, "Read"},
        {"empty", Answer{200, ""}, 501, "Something went wrong!"},
        {"not json", Answer{200, "<html>"}, 501, "Something went wrong!"},
        {"array", Answer{200, "[1,2]"}, 501, "Something went wrong!"},
        {"string userid", Answer{200, "{" + good + R"(,"expires_in":1,"userid":"7"})"}, 501,
         "Something went wrong!"},
        {"negative expiry", Answer{200, "{" + good + R"(,"expires_in":-1,"userid":7})"}, 501,
         "Something went wrong!"},
        {"fractional expiry", Answer{200, "{" + good + R"(,"expires_in":1.5,"userid":7})"}, 501,
         "Something went wrong!"},
        {"no token type", Answer{200, R"({"access_token":"t","expires_in":1,"userid":7})"}, 501,
         "Something went wrong!"},
        {"extra members", Answer{200, "{" + good + R"(,"expires_in":1,"userid":7,"x":[]})"}, 0, ""},
    };
    for (const auto& c : cases) {
        // Each case starts from a profile that holds an earlier token, so a failed login can be
        // seen to clear it.
        WriteProfile(R"({"PasswordLoginOauthInfo":{"access_token":"earlier"}})");
        store->Answer("GET", kLoginPath, c.answer);
        RecordingAccountPlugin& plugin = Login("developer", "pw");
        EXPECT_EQ(plugin.StoredResult().code, c.code) << c.name;
        EXPECT_EQ(plugin.StoredResult().msg, c.msg) << c.name;
        ASSERT_EQ(plugin.delivered.size(), 1u) << c.name;
        EXPECT_EQ(plugin.delivered[0].code, c.code) << c.name;
        EXPECT_EQ(plugin.delivered[0].msg, c.msg) << c.name;
        EXPECT_EQ(ReadAccessToken(), c.code == 0 ? "t" : "") << c.name;
        if (c.code != 0) {
            // After any failure the profile is empty as a whole, not merely missing the token.
            EXPECT_EQ(ReadProfile(), "") << c.name;
        }
    }
}

TEST(AccountHashes, Md5HexAndBcryptGiveKnownValuesAndRefuseBadSettings) {
    // Md5Hex must hash the input as bytes, including an embedded NUL, and return lower-case hex.
    EXPECT_EQ(platform_service::Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(platform_service::Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(platform_service::Md5Hex(std::string("a\0b", 3)), "70350f6027bce3713f6b76473084309b");

    // Known answer from an independent bcrypt ($2a$, cost 5 keeps it fast).
    EXPECT_EQ(platform_service::BcryptHash("U*U", "$2a$05$CCCCCCCCCCCCCCCCCCCCC."),
              "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW");
    // Each setting must be refused with the same runtime_error text: an empty setting, a prefix
    // with no salt, a cost of 99, and a salt shorter than the 22 characters used on the
    // known-answer line above.
    for (const std::string setting :
         {"", "$2a$10$", "$2a$99$abcdefghijklmnopqrstuv", "$2a$10$short"}) {
        try {
            platform_service::BcryptHashWithRounds("pw", setting, 10);
            // Getting here means the call returned instead of throwing.
            ADD_FAILURE() << "no exception for setting '" << setting << "'";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "bcrypt: can not generate hash") << setting;
        }
    }
}

// The pattern the e-mail test must keep, checked with std::regex on short names only.
bool RegexSaysEmail(const std::string& username) {
    // The pattern is: a local part of letters, digits, -, _ and ., then @, a lower-case
    // alphanumeric label, a two- or three-letter lower-case top level and an optional two-letter
    // lower-case suffix. regex_match requires the whole name to match.
    static const std::regex kEmail(R"(([0-9A-Za-z\-_\.]+)@([0-9a-z]+\.[a-z]{2,3}(\.[a-z]{2})?))");
    return std::regex_match(username, kEmail);
}

TEST(EmailUserName, AgreesWithTheRegularExpression) {
    // The pieces include the characters the pattern accepts and some it rejects, such as space,
    // newline, upper case and a multi-byte sequence. The @ is listed twice so that more names
    // contain one.
    const std::vector<std::string> pieces = {"a", "Z",  "0", "-", "_",       ".",    "@",
                                             "@", "b",  "c", "d", "com",     "info", "cn",
                                             " ", "\n", "A", "e", "\xC3\xA9"};
    std::vector<std::string> names = {
        "",          "@",          "a@b.co",        "a@b.cn.",   "a@b.co.u",
        "a@b.co.uk", "a@b.co.ukk", "a@b.c",         "a@b.comm",  "a@.com",
        "@b.com",    "a@b..com",   "a@b.com.cn.de", "a@@b.com",  "a.@b.com",
        "-@0.xyz",   "a@B.com",    "a@b.Com",       "a@b_c.com", "a@b-c.com",
        "a b@c.com", "a@b.com\n",  "\xC3\xA9@b.com"};
    // A fixed seed makes the 20000 names the same on every run, so a failure can be reproduced.
    std::mt19937 random(20240307);
    for (int i = 0; i < 20000; ++i) {
        std::string name;
        // Each name has at most nine pieces, which keeps it short enough for std::regex.
        const int count = static_cast<int>(random() % 10);
        for (int j = 0; j < count; ++j) name += pieces[random() % pieces.size()];
        names.push_back(name);
    }
    for (const std::string& name : names) {
        ASSERT_EQ(platform_service::IsEmailUserName(name), RegexSaysEmail(name)) << name;
    }
}

// Lengths a recursive matcher could not survive; the answer must not change with them.
TEST(EmailUserName, LongNamesGetTheSameAnswerAsShortOnes) {
    // For each length up to 1 << 20 characters, a bare run has no @ and fails. An appended domain
    // makes it valid. Text after the domain, or a top level as long as the run, makes it invalid.
    for (const size_t length : {size_t{1}, size_t{20000}, size_t{60000}, size_t{1} << 20}) {
        const std::string run(length, 'a');
        EXPECT_FALSE(platform_service::IsEmailUserName(run)) << length;
        EXPECT_TRUE(platform_service::IsEmailUserName(run + "@example.com")) << length;
        EXPECT_TRUE(platform_service::IsEmailUserName("dev@" + run + ".co.uk")) << length;
        EXPECT_FALSE(platform_service::IsEmailUserName(run + "@example.com" + run)) << length;
        EXPECT_FALSE(platform_service::IsEmailUserName(run + "@example." + run)) << length;
    }
}

}  // namespace
