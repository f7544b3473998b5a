/*
 * Exercises UploadServicePlugin end to end against a fake store and, for the slice protocol, an S3
 * peer. It judges the plugin by what reaches its two callbacks and which requests the store
 * records. Each test first sets the store's answers, then Start sends an UploadInfo for the
 * 300000-byte file that SetUp wrote through either the HTTP or the S3 path, then pumps the main
 * loop until RecordingPlugin holds an outcome. A parameterised table maps refused address answers
 * to the reported code and message, the HTTP tests follow the PUT and the status report, and
 * SliceUploadTest counts key grants to drive a refresh and captures console output.
 */
#include "store_client/plugins/upload_service_plugin.h"

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "orsinel/build_config.h"
#include "platform/regular_file.h"
#include "store_client/plugins/store_messages.h"
#include "tests/peers/s3/s3rver_peer.h"
#include "tests/support/console_capture.h"
#include "tests/support/s3_test_support.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Store endpoints the plugin calls: the HTTP path asks get-upload-url, the slice path asks
// tem-upload-info, and both report the end of a transfer to update-upload-status.
constexpr char kGetUploadUrl[] = "/api/dms/developer-content/get-upload-url";
constexpr char kTemUploadInfo[] = "/api/dms/developer-content/tem-upload-info";
constexpr char kUpdateStatus[] = "/api/dms/developer-content/update-upload-status";
// Values put into transferProtocol; Start sends kHttp to GetUploadUrlFromHttp and every other
// value to GetUploadUrlFromS3SDK.
constexpr int kHttp = 1;
constexpr int kSlice = 0;

// Appends every callback it receives rather than keeping the last one, so tests can assert that an
// outcome arrived exactly once and that a refused address brings no upload outcome.
class RecordingPlugin : public platform_service::UploadServicePlugin {
  public:
    void OnGetUploadUrlFinish(const int& code, const std::string& message) override {
        address_outcomes.emplace_back(code, message);
    }
    void OnUploadFinish(const platform_service::UploadResult& result) override {
        upload_outcomes.push_back(result);
    }

    std::vector<std::pair<int, std::string>> address_outcomes;
    std::vector<platform_service::UploadResult> upload_outcomes;
};

// A plugin that is never destroyed, as the model it is part of never is: a pool thread may still
// be returning from the plugin's handler after the outcome it posted has arrived, even at exit.
RecordingPlugin& KeptPlugin() {
    static auto* const plugins = new std::vector<std::unique_ptr<RecordingPlugin>>();
    // Every call adds a fresh plugin to the never-freed list, so each fixture starts with empty
    // outcome lists even though no plugin is ever destroyed.
    return *plugins->emplace_back(std::make_unique<RecordingPlugin>());
}

class UploadPluginTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The token given to SignIn is the one the status report must carry, as "bearer token-9".
        build_path = fixture.Dir().File("game.zip");
        fake_store::WritePatternFile(build_path, 300000);
        fixture.SignIn("token-9");
    }

    // Builds the request for the file SetUp wrote, opening it anew on each call; fileSize is the
    // same 300000 written there.
    platform_service::UploadInfo Info(int protocol) const {
        platform_service::UploadInfo info;
        info.appId = "1234";
        info.filePath = build_path;
        info.file = platform::RegularFile::Open(build_path);
        info.transferProtocol = protocol;
        info.fileDescription.fileName = "game.zip";
        info.fileDescription.fileSize = "300000";
        info.fileDescription.md5 = "ABC";
        return info;
    }

    void Start(int protocol) {
        if (protocol == kHttp) {
            plugin.GetUploadUrlFromHttp(Info(protocol));
        } else {
            plugin.GetUploadUrlFromS3SDK(Info(protocol));
        }
    }

    // Both waits return false if PumpMainLoopUntil gives up before the callback lands, which the
    // tests turn into a failed assertion.
    bool WaitForAddress() {
        return upload_test::PumpMainLoopUntil([this] { return !plugin.address_outcomes.empty(); });
    }
    bool WaitForUpload() {
        return upload_test::PumpMainLoopUntil([this] { return !plugin.upload_outcomes.empty(); });
    }

    // Bodies of update-upload-status requests in the order the store recorded them, so a test can
    // check both their content and that there was exactly one.
    std::vector<std::string> StatusBodies() {
        std::vector<std::string> bodies;
        for (const auto& request : fixture.Store().RequestsTo(kUpdateStatus)) {
            bodies.push_back(request.body);
        }
        return bodies;
    }

    // Points at the store host under /upload/game.zip, so the PUT to the pre-signed URL lands on
    // the fake store and RequestsTo finds it; the query stays in the recorded target.
    std::string PresignedUrl() const {
        return std::string("https://") + orsinel::build::kStoreHost + "/upload/game.zip?sig=1";
    }

    // get-upload-url answers with the pre-signed URL; an empty build code leaves the member out.
    void AnswerUploadUrl(const std::string& build_code) {
        // For "B-1" the answer is {"data":{"files":["<PresignedUrl>"],"buildCode":"B-1"}}; for an
        // empty code the object ends right after the files array.
        const std::string build_member =
            build_code.empty() ? "" : R"(,"buildCode":")" + build_code + "\"";
        fixture.Store().Answer(
            "POST", kGetUploadUrl,
            {200, R"({"data":{"files":[")" + PresignedUrl() + "\"]" + build_member + "}}"});
    }

    upload_test::StoreFixture fixture;
    std::string build_path;
    RecordingPlugin& plugin = KeptPlugin();
};

// One refused address answer: the protocol picks which endpoint gets the status and body, and code
// and message are what OnGetUploadUrlFinish must receive; PrintTo shows only the name in test
// output.
struct AddressCase {
    const char* name;
    int protocol;
    int status;
    std::string body;
    int code;
    std::string message;

    friend void PrintTo(const AddressCase& c, std::ostream* out) { *out << c.name; }
};

class UploadAddressTest : public UploadPluginTest,
                          public ::testing::WithParamInterface<AddressCase> {};

// A refusal must end the run at the address step: one address outcome, no upload outcome, no
// status report and no PUT.
TEST_P(UploadAddressTest, RefusedAddressEndsTheUpload) {
    const AddressCase& c = GetParam();
    fixture.Store().Answer("POST", c.protocol == kHttp ? kGetUploadUrl : kTemUploadInfo,
                           {c.status, c.body});
    Start(c.protocol);
    ASSERT_TRUE(WaitForAddress());
    ASSERT_EQ(plugin.address_outcomes.size(), 1u);
    EXPECT_EQ(plugin.address_outcomes[0].first, c.code);
    EXPECT_EQ(plugin.address_outcomes[0].second, c.message);
    EXPECT_TRUE(plugin.upload_outcomes.empty());
    EXPECT_TRUE(StatusBodies().empty());
    EXPECT_TRUE(fixture.Store().RequestsTo("/upload/game.zip").empty());
}

// Store errors carry errorCode and msg; the plugin passes both through, negative codes included,
// and without msg it falls back to one of its own messages below.
const std::string kStoreErrorBody = R"({"errorCode":5,"msg":"quota exceeded"})";
const std::string kNegativeErrorBody = R"({"errorCode":-7,"msg":"app frozen"})";
const std::string kCodeWithoutMsg = R"({"errorCode":5})";
// Messages the plugin reports itself: kUnusable with 1002 for answers it cannot use,
// kGrantIncomplete with 1001 for a slice answer that does not hold a complete grant, kLogInAgain
// with 999 for a 401.
const char kUnusable[] = "Something went wrong!";
const char kGrantIncomplete[] = "Data parsing failed !";
const char kLogInAgain[] = "Authentication failed, please log in again! ";

// Reading the table: an errorCode without msg gives 1002 on HTTP but 1001 on the slice path, an
// empty or non-object body gives 1002 on both, and the 400 and 500 statuses give 999 with their
// reason phrase, such as "Bad Request".
INSTANTIATE_TEST_SUITE_P(
    Answers, UploadAddressTest,
    ::testing::Values(
        AddressCase{"HttpStoreError", kHttp, 200, kStoreErrorBody, 5, "quota exceeded"},
        AddressCase{"SliceStoreError", kSlice, 200, kStoreErrorBody, 5, "quota exceeded"},
        AddressCase{"HttpNegativeStoreError", kHttp, 200, kNegativeErrorBody, -7, "app frozen"},
        AddressCase{"SliceNegativeStoreError", kSlice, 200, kNegativeErrorBody, -7, "app frozen"},
        AddressCase{"HttpCodeWithoutMsg", kHttp, 200, kCodeWithoutMsg, 1002, kUnusable},
        AddressCase{"SliceCodeWithoutMsg", kSlice, 200, kCodeWithoutMsg, 1001, kGrantIncomplete},
        AddressCase{"HttpEmptyBody", kHttp, 200, "", 1002, kUnusable},
        AddressCase{"SliceEmptyBody", kSlice, 200, "", 1002, kUnusable},
        AddressCase{"HttpNotJson", kHttp, 200, "<html>", 1002, kUnusable},
        AddressCase{"SliceJsonArray", kSlice, 200, "[1]", 1002, kUnusable},
        AddressCase{"HttpNoFiles", kHttp, 200, R"({"data":{"files":[],"buildCode":"B"}})", 1002,
                    kUnusable},
        AddressCase{"HttpFileNotAString", kHttp, 200, R"({"data":{"files":[3]}})", 1002, kUnusable},
        AddressCase{"SliceNoData", kSlice, 200, R"({"errorCode":0})", 1001, kGrantIncomplete},
        AddressCase{"SliceRegionNotAString", kSlice, 200,
                    R"({"data":{"accessKeyId":"K","buildCode":"B","secretAccessKey":"S",)"
                    R"("sessionToken":"T","uploadPath":"p/","bucket":"b","region":1}})",
                    1001, kGrantIncomplete},
        AddressCase{"HttpUnauthorized", kHttp, 401, "", 999, kLogInAgain},
        AddressCase{"SliceUnauthorized", kSlice, 401, "", 999, kLogInAgain},
        AddressCase{"HttpBadRequest", kHttp, 400, "", 999, "Bad Request"},
        AddressCase{"SliceServerError", kSlice, 500, "", 999, "Internal Server Error"}),
    [](const auto& info) { return std::string(info.param.name); });

// The address outcome is {0, ""}; the PUT carries the whole file to the pre-signed target with its
// query, and the status report names the build code with success true under the signed-in token.
TEST_F(UploadPluginTest, HttpUploadPutsTheFileAndReportsSuccess) {
    AnswerUploadUrl("B-1");
    fixture.Store().Answer("POST", kUpdateStatus, {200, "{}"});
    Start(kHttp);
    ASSERT_TRUE(WaitForUpload());

    EXPECT_EQ(plugin.address_outcomes, (std::vector<std::pair<int, std::string>>{{0, ""}}));
    const auto puts = fixture.Store().RequestsTo("/upload/game.zip");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].target, "/upload/game.zip?sig=1");
    EXPECT_EQ(puts[0].body, fake_store::ReadWholeFile(build_path));
    EXPECT_EQ(StatusBodies(), std::vector<std::string>{R"({"buildCode":"B-1","success":true})"});
    const auto status_requests = fixture.Store().RequestsTo(kUpdateStatus);
    EXPECT_EQ(status_requests[0].Header("Authorization"), "bearer token-9");
    ASSERT_EQ(plugin.upload_outcomes.size(), 1u);
    EXPECT_EQ(plugin.upload_outcomes[0].code, 0u);
    EXPECT_EQ(plugin.upload_outcomes[0].msg, "");
    EXPECT_EQ(plugin.upload_outcomes[0].uploadUrl, PresignedUrl());
    EXPECT_EQ(plugin.upload_outcomes[0].buildCode, "B-1");
}

// Without buildCode the upload still succeeds, and the status report carries an empty build code.
TEST_F(UploadPluginTest, AnswerWithoutBuildCodeStillUploads) {
    AnswerUploadUrl("");
    fixture.Store().Answer("POST", kUpdateStatus, {200, "{}"});
    Start(kHttp);
    ASSERT_TRUE(WaitForUpload());
    EXPECT_EQ(plugin.upload_outcomes[0].code, 0u);
    EXPECT_EQ(StatusBodies(), std::vector<std::string>{R"({"buildCode":"","success":true})"});
}

// A 401 from the status report, after the transfer itself succeeded, turns the upload outcome into
// 999 with the bare reason phrase, not the log-in-again message used at the address step; the
// build code is kept.
TEST_F(UploadPluginTest, FailedStatusReportAfterGoodTransferIsNotMapped) {
    AnswerUploadUrl("B-2");
    fixture.Store().Answer("POST", kUpdateStatus, {401, ""});
    Start(kHttp);
    ASSERT_TRUE(WaitForUpload());
    ASSERT_EQ(plugin.upload_outcomes.size(), 1u);
    EXPECT_EQ(plugin.upload_outcomes[0].code, 999u);
    EXPECT_EQ(plugin.upload_outcomes[0].msg, "Unauthorized");
    EXPECT_EQ(plugin.upload_outcomes[0].buildCode, "B-2");
}

// The PUT fails with 503, which becomes the outcome, and the status report still goes out with
// success false; the report's own 500 adds no second outcome.
TEST_F(UploadPluginTest, FailedTransferIsDeliveredOnceWhateverTheStatusReport) {
    AnswerUploadUrl("B-3");
    fixture.Store().Answer("PUT", "/upload/game.zip", {503, ""});
    fixture.Store().Answer("POST", kUpdateStatus, {500, ""});
    Start(kHttp);
    ASSERT_TRUE(WaitForUpload());
    // The report may be recorded after the outcome arrives, so the loop is pumped until it is
    // there before outcomes are counted.
    upload_test::PumpMainLoopUntil([this] { return !StatusBodies().empty(); });
    ASSERT_EQ(plugin.upload_outcomes.size(), 1u);
    EXPECT_EQ(plugin.upload_outcomes[0].code, 999u);
    EXPECT_EQ(plugin.upload_outcomes[0].msg, "Service Unavailable");
    EXPECT_EQ(StatusBodies(), std::vector<std::string>{R"({"buildCode":"B-3","success":false})"});
}

// "SLICE" through the plugin into s3rver, which answers at the build's S3 port.
class SliceUploadTest : public UploadPluginTest {
  protected:
    // The S3 peer serves the bucket "builds" and knows only the GOODKEY:GOODSECRET pair, so a
    // grant of any other key is refused there; every slice test answers the status report with
    // 200.
    void SetUp() override {
        UploadPluginTest::SetUp();
        s3rver = std::make_unique<s3_test::S3rverPeer>(
            s3_test::S3rverOptions{"builds",
                                   {"GOODKEY:GOODSECRET"},
                                   "",
                                   "",
                                   upload_test::PortOf(orsinel::build::kS3Endpoint)});
        fixture.Store().Answer("POST", kUpdateStatus, {200, "{}"});
    }

    // The first tem-upload-info answer grants first_key; every later one (the refresh) grants
    // refreshed_key.
    void GrantKeys(const std::string& first_key, const std::string& refreshed_key) {
        // grants++ == 0 holds only for the first request: GrantKeys("UNKNOWNKEY", "GOODKEY")
        // grants the unknown key once and GOODKEY on the refresh. Every grant points at the prefix
        // builds/77/ of bucket builds with build code B-77.
        fixture.Store().Route("POST", kTemUploadInfo,
                              [this, first_key, refreshed_key](const fake_store::RecordedRequest&) {
                                  const bool first = grants++ == 0;
                                  const std::string& key = first ? first_key : refreshed_key;
                                  return fake_store::Answer{
                                      200, upload_test::GrantAnswer(key, "GOODSECRET", "builds/77/",
                                                                    "builds", "B-77")};
                              });
    }

    std::string RunSlice() {
        // The capture stays alive through both Start and the wait, so every line the transfer
        // prints lands in it.
        console_test::ConsoleCapture capture;
        Start(kSlice);
        // Every line is printed before the transfer reports, and so before the outcome.
        const bool finished = WaitForUpload();
        std::string printed = capture.Text();
        // The text is returned even when the wait failed, so the caller's expectations still show
        // what was printed.
        EXPECT_TRUE(finished);
        return printed;
    }

    std::unique_ptr<s3_test::S3rverPeer> s3rver;
    std::atomic<int> grants{0};
};

// The object lands at the grant's upload path plus the file name, with the zip content type.
// Without a refresh the plugin prints the finish line and no post-processing, and the slice path
// leaves uploadUrl empty.
TEST_F(SliceUploadTest, StoresTheObjectUnderPathAndName) {
    GrantKeys("GOODKEY", "GOODKEY");
    const std::string printed = RunSlice();

    EXPECT_EQ(s3rver->StoredObject("builds/77/game.zip"), fake_store::ReadWholeFile(build_path));
    EXPECT_THAT(s3rver->StoredMetadata("builds/77/game.zip"), HasSubstr("application/zip"));
    EXPECT_THAT(printed, HasSubstr("\nFile upload finished.\n"));
    EXPECT_THAT(printed, Not(HasSubstr("post-processing")));
    ASSERT_EQ(plugin.upload_outcomes.size(), 1u);
    EXPECT_EQ(plugin.upload_outcomes[0].code, 0u);
    EXPECT_EQ(plugin.upload_outcomes[0].buildCode, "B-77");
    EXPECT_EQ(plugin.upload_outcomes[0].uploadUrl, "");
    EXPECT_EQ(StatusBodies(), std::vector<std::string>{R"({"buildCode":"B-77","success":true})"});
}

// The first key is unknown to the peer, so the plugin asks tem-upload-info again with the same
// body and token. After a refresh it prints post-processing lines, spelled as the plugin prints
// them, instead of the finish line.
TEST_F(SliceUploadTest, UnknownKeyIsRefreshedAndTheRetryCompletes) {
    GrantKeys("UNKNOWNKEY", "GOODKEY");
    const std::string printed = RunSlice();

    const auto asks = fixture.Store().RequestsTo(kTemUploadInfo);
    ASSERT_EQ(asks.size(), 2u);
    EXPECT_EQ(asks[1].body, asks[0].body);
    EXPECT_EQ(asks[1].Header("Authorization"), "bearer token-9");
    EXPECT_THAT(printed, HasSubstr("\npost-processing: \n"));
    EXPECT_THAT(printed, HasSubstr("Post-processing results = sucess\n"));
    EXPECT_THAT(printed, Not(HasSubstr("File upload finished.")));
    EXPECT_EQ(s3rver->StoredObject("builds/77/game.zip"), fake_store::ReadWholeFile(build_path));
    ASSERT_EQ(plugin.upload_outcomes.size(), 1u);
    EXPECT_EQ(plugin.upload_outcomes[0].code, 0u);
    EXPECT_EQ(StatusBodies(), std::vector<std::string>{R"({"buildCode":"B-77","success":true})"});
}

// When the refreshed key is refused as well, the outcome is 999 with an empty message and the
// status report says success false.
TEST_F(SliceUploadTest, RetryThatFailsTooEndsWithAnEmptyFailure) {
    GrantKeys("UNKNOWNKEY", "OTHERUNKNOWNKEY");
    const std::string printed = RunSlice();

    EXPECT_THAT(printed, HasSubstr("Post-processing results = failed\n"));
    ASSERT_EQ(plugin.upload_outcomes.size(), 1u);
    EXPECT_EQ(plugin.upload_outcomes[0].code, 999u);
    EXPECT_EQ(plugin.upload_outcomes[0].msg, "");
    EXPECT_EQ(StatusBodies(), std::vector<std::string>{R"({"buildCode":"B-77","success":false})"});
}

// Rewrites the build file to 52428801 bytes before the run; the stored object must still match it
// whole, and its metadata carries the cache-control value set on this path.
TEST_F(SliceUploadTest, FileAbovePartSizeGoesMultipartWithCacheControl) {
    fake_store::WritePatternFile(build_path, 52428801);
    GrantKeys("GOODKEY", "GOODKEY");
    RunSlice();

    ASSERT_EQ(plugin.upload_outcomes.size(), 1u);
    EXPECT_EQ(plugin.upload_outcomes[0].code, 0u);
    EXPECT_EQ(s3rver->StoredObject("builds/77/game.zip"), fake_store::ReadWholeFile(build_path));
    EXPECT_THAT(s3rver->StoredMetadata("builds/77/game.zip"),
                HasSubstr("public, max-age=31536000"));
}

}  // namespace
