// The real executable against S3 servers that fail it at the build's S3 endpoint: one that takes
// connections and never answers, one that refuses them, one that refuses the first access key
// before the body, and one that refuses every part.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "store_client/profile/login_profile.h"
#include "tests/e2e/e2e_store.h"
#include "tests/e2e/orsinel_process.h"
#include "tests/peers/s3/fault_proxy.h"

namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;
using s3_test::FaultAction;
using s3_test::FaultProxy;
using s3_test::ProxiedRequest;

constexpr const char* kAddressPath = e2e::kSliceAddressPath;
constexpr const char* kStatusPath = e2e::kStatusPath;
constexpr const char* kBucket = e2e::kSliceBucket;
const std::string& kGrant = e2e::kSliceGrant;

uint16_t BuildS3Port() {
    return e2e::S3rverAtBuildEndpoint(kBucket, {}).port;
}

class S3FaultE2eTest : public e2e::StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        WriteProfile(R"({"PasswordLoginOauthInfo":{"access_token":"t"}})");
        StartStore();
        store->Answer("POST", kAddressPath, {200, kGrant});
        store->Answer("POST", kStatusPath, {200, "{}"});
        zip = home->File("build.zip");
        fake_store::WritePatternFile(zip, 3u << 20);
    }

    // Uploads the zip by SLICE; the output without the spinner's frames.
    std::string Upload() {
        const Clock::time_point start = Clock::now();
        run = e2e::RunOrsinel({"upload-pc-build", "-a", "7", "-d", zip, "SLICE"},
                              std::chrono::seconds(300));
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        int frames = 0;
        return e2e::WithoutSpinner(run.output, "Calculating file and getting upload address",
                                   frames);
    }

    std::string StatusReports() const {
        std::string bodies;
        for (const auto& request : store->RequestsTo(kStatusPath)) {
            bodies += request.body;
        }
        return bodies;
    }

    // The first attempt and the retry both failed, the store was told, and the run ended
    // with status 1 within the limit.
    void ExpectFailureWithin(double limit) {
        const std::string output = Upload();
        EXPECT_THAT(output, HasSubstr("\npost-processing: \n"));
        EXPECT_THAT(output, HasSubstr("Post-processing results = failed\n"));
        EXPECT_THAT(output, EndsWith(e2e::Status("Failed to upload file.") +
                                     "\nerrcode:999\n\nerr_info:\n"));
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(StatusReports(), R"({"buildCode":"B-77","success":false})");
        EXPECT_LT(seconds, limit);
    }

    std::string zip;
    e2e::ProcessRun run;
    double seconds = 0;
};

TEST_F(S3FaultE2eTest, AServerThatNeverAnswersFailsTheRunWithinTwoMinutes) {
    FaultProxy silent(
        0, [](const ProxiedRequest&) { return FaultAction::Stall(); }, BuildS3Port());
    ExpectFailureWithin(120);
    EXPECT_GE(silent.Requests().size(), 2u);
}

TEST_F(S3FaultE2eTest, ARefusedConnectionFailsTheRunWithinThirtySeconds) {
    ExpectFailureWithin(30);
}

TEST_F(S3FaultE2eTest, AnEarlyRefusalOfTheKeyLeadsToOneRefreshAndACompletedRetry) {
    s3_test::S3rverOptions options;
    options.bucket = kBucket;
    options.keys = {"BUILDKEY:buildsecret"};
    s3_test::S3rverPeer s3(options);
    FaultProxy proxy(
        s3.Port(),
        [](const ProxiedRequest& request) {
            return request.kind == "put" && request.attempt == 1
                       ? FaultAction::EarlyAnswer(403, "InvalidAccessKeyId")
                       : FaultAction::Forward();
        },
        BuildS3Port());
    const std::string output = Upload();
    EXPECT_THAT(output, HasSubstr("\npost-processing: \n"));
    EXPECT_THAT(output, HasSubstr("Post-processing results = sucess\n"));
    EXPECT_THAT(output,
                EndsWith(e2e::Status("Uploaded successfully!!!!!") + "\nbuild id :\n\nB-77\n"));
    EXPECT_EQ(run.exit_code, 0) << output;
    EXPECT_EQ(store->RequestsTo(kAddressPath).size(), 2u);
    EXPECT_EQ(proxy.Requests().size(), 2u);
    EXPECT_TRUE(s3.StoredObject("apps/7/build.zip") == fake_store::ReadWholeFile(zip));
    EXPECT_EQ(StatusReports(), R"({"buildCode":"B-77","success":true})");
}

// Every part refused, at the first attempt and at the retry: the run fails as before, and the
// multipart upload is aborted, whether the abort is refused (s3rver knows no abort) or meets
// silence, which costs it a few seconds at most.
TEST_F(S3FaultE2eTest, AnUploadThatFailsTwiceIsAbortedAndEndsAsBefore) {
    fake_store::WritePatternFile(zip, (50u << 20) + 12345);
    s3_test::S3rverOptions options;
    options.bucket = kBucket;
    options.keys = {"BUILDKEY:buildsecret"};
    s3_test::S3rverPeer s3(options);
    const std::string ending = "Post-processing results = failed\n" +
                               e2e::Status("Failed to upload file.") +
                               "\nerrcode:999\n\nerr_info:\n";
    std::vector<double> durations;
    for (const FaultAction& abort : {FaultAction::Forward(), FaultAction::Stall()}) {
        SCOPED_TRACE(abort.kind == FaultAction::Kind::Stall ? "silent abort" : "refused abort");
        FaultProxy proxy(
            s3.Port(),
            [&abort](const ProxiedRequest& request) {
                if (request.kind == "part") {
                    return FaultAction::EarlyAnswer(403, "AccessDenied");
                }
                return request.kind == "abort" ? abort : FaultAction::Forward();
            },
            BuildS3Port());
        const std::string output = Upload();
        durations.push_back(seconds);
        const std::size_t results = output.find("Post-processing results");
        ASSERT_NE(results, std::string::npos) << output;
        // The main loop may print the address step's line late, when the transfer failed fast.
        std::string tail = output.substr(results);
        const std::string addressLine = e2e::Status("Get the upload address successfully.");
        const std::size_t late = tail.find(addressLine);
        if (late != std::string::npos) {
            tail.erase(late, addressLine.size());
        }
        EXPECT_EQ(tail, ending);
        EXPECT_EQ(run.exit_code, 1);

        std::set<std::string> partIds;
        std::vector<std::string> abortIds;
        for (const ProxiedRequest& request : proxy.Requests()) {
            if (request.kind == "part") {
                partIds.insert(request.uploadId);
            } else if (request.kind == "abort") {
                abortIds.push_back(request.uploadId);
            }
        }
        ASSERT_EQ(partIds.size(), 1u);
        EXPECT_EQ(abortIds, std::vector<std::string>{*partIds.begin()});
    }
    EXPECT_EQ(StatusReports(), std::string(R"({"buildCode":"B-77","success":false})") +
                                   R"({"buildCode":"B-77","success":false})");
    EXPECT_LT(durations[1] - durations[0], 10.0);
}

}  // namespace
