// The real executable uploads over a slow, lossy link of its own (tests/peers/shaped_link): a
// link whose bytes keep moving is no failure, so each build goes in one request, whole, and in
// about the time the link needs; a link to the S3 server that goes for good ends the run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "store_client/profile/login_profile.h"
#include "tests/e2e/e2e_store.h"
#include "tests/e2e/orsinel_process.h"
#include "tests/peers/shaped_link/shaped_link.h"

namespace {

using ::testing::EndsWith;
using Clock = std::chrono::steady_clock;

constexpr char kBucket[] = "orsinel-builds";
constexpr char kPutPath[] = "/put/builds/42";
constexpr char kStatusPath[] = "/api/dms/developer-content/update-upload-status";
constexpr std::size_t kMiB = 1u << 20;
// Starting the peers and the program, the requests around the transfer, and a busy machine.
constexpr double kSlackSeconds = 30;

struct ShapedUpload {
    const char* name;
    const char* protocol;
    shaped_link::LinkShape link;
    std::size_t size;

    friend void PrintTo(const ShapedUpload& upload, std::ostream* out) { *out << upload.name; }
};

// Each run must outlast the silence limits of today's exchanges by far: at these rates the
// socket's send queue alone takes longer to drain than the answer may keep silent.
const ShapedUpload kUploads[] = {
    {"HttpPutAt200kbit", "HTTP", {"200kbit", 0}, 2 * kMiB},
    {"SliceSinglePutAt400kbit", "SLICE", {"400kbit", 0}, 2 * kMiB},
    {"SliceAt256kbitWithLoss", "SLICE", {"256kbit", 5}, 3 * kMiB / 2},
};

// A run may take twice the link's time: the link's headers, acknowledgements and losses cost
// far less, while any request sent a second time costs about that much.
double MostSeconds(const ShapedUpload& upload) {
    return 2 * shaped_link::WireSeconds(upload.link, static_cast<double>(upload.size)) +
           kSlackSeconds;
}

class ShapedLinkUploadE2eTest : public e2e::StoreTest,
                                public ::testing::WithParamInterface<ShapedUpload> {
  protected:
    void StartStoreForUploads() {
        WriteProfile(R"({"PasswordLoginOauthInfo":{"access_token":"t"}})");
        StartStore();
        store->Answer("POST", "/api/dms/developer-content/tem-upload-info",
                      {200, R"({"data":{"accessKeyId":"BUILDKEY","secretAccessKey":"buildsecret",)"
                            R"("sessionToken":"s-1","uploadPath":"apps/42/","bucket":)"
                            R"("orsinel-builds","region":"us-east-1","buildCode":"B-1001"}})"});
        store->Answer("POST", "/api/dms/developer-content/get-upload-url",
                      {200, R"({"data":{"files":["https://localhost:)" +
                                std::to_string(e2e::BuildStorePort()) + kPutPath +
                                R"(?sig=x"],"buildCode":"B-2002"}})"});
        store->Answer("POST", kStatusPath, {200, "{}"});
    }
};

TEST_P(ShapedLinkUploadE2eTest, TheBuildGoesOnceWholeAndInTheLinksTime) {
    const ShapedUpload& upload = GetParam();
    const auto limit = std::chrono::seconds(static_cast<int>(MostSeconds(upload)));
    if (!shaped_link::OnShapedLink(upload.link)) {
        return shaped_link::RunThisTestOnIt(upload.link, limit + std::chrono::seconds(60));
    }
    const bool http = std::string(upload.protocol) == "HTTP";
    StartStoreForUploads();
    std::unique_ptr<s3_test::S3rverPeer> s3;
    if (!http) {
        s3 = std::make_unique<s3_test::S3rverPeer>(
            e2e::S3rverAtBuildEndpoint(kBucket, {"BUILDKEY:buildsecret"}));
    }
    const std::string zip = home->File("build.zip");
    fake_store::WritePatternFile(zip, upload.size);

    const Clock::time_point start = Clock::now();
    const e2e::ProcessRun run =
        e2e::RunOrsinel({"upload-pc-build", "-a", "42", "-d", zip, upload.protocol}, limit);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%s: %zu bytes at %s took %.1f s (link alone: %.1f s)\n", upload.protocol,
                upload.size, upload.link.rate.c_str(), seconds,
                shaped_link::WireSeconds(upload.link, static_cast<double>(upload.size)));

    const std::string build_code = http ? "B-2002" : "B-1001";
    EXPECT_FALSE(run.timed_out) << "still running after " << limit.count() << " s";
    EXPECT_THAT(e2e::UploadOutput(run), EndsWith(e2e::Uploaded(build_code)));
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(e2e::StatusReports(*store),
              R"({"buildCode":")" + build_code + R"(","success":true})");
    if (http) {
        const auto puts = store->RequestsTo(kPutPath);
        ASSERT_EQ(puts.size(), 1u);
        EXPECT_TRUE(puts[0].body == fake_store::ReadWholeFile(zip));
    } else {
        // Under the part size: one PUT, and a first attempt the program gave up on would still
        // land here once the kernel had sent its queue.
        EXPECT_EQ(s3->Command("counts"), "counts put=1 create=0 complete=0 parts=");
        ASSERT_TRUE(s3->Has("apps/42/build.zip"));
        EXPECT_TRUE(s3->StoredObject("apps/42/build.zip") == fake_store::ReadWholeFile(zip));
    }
}

INSTANTIATE_TEST_SUITE_P(Links, ShapedLinkUploadE2eTest, ::testing::ValuesIn(kUploads),
                         [](const auto& info) { return std::string(info.param.name); });

class ServerGoneE2eTest : public ShapedLinkUploadE2eTest {};

// Every packet of the S3 server is lost from a few seconds into the transfer on: the link to it
// is down for good. The transfer and its retry wait for it as long as their limits allow, the
// abort too; then the run fails. Where the store stays, it is told, well within three minutes.
// Where the store is gone too (the machine has left the network), it cannot be told: its report
// waits for the system to give up on the connection, and the run still ends.
struct GoneCase {
    const char* name;
    bool storeGoneToo;
    int mostSeconds;
};
const GoneCase kGone[] = {{"s3-gone", false, 180}, {"s3-and-store-gone", true, 300}};

TEST_F(ServerGoneE2eTest, AServerGoneForGoodEndsTheRun) {
    const shaped_link::LinkShape link{"1mbit", 0};
    shaped_link::RunEachCaseOnALinkOfItsOwn(
        kGone, link, std::chrono::seconds(420), [this](const GoneCase& gone) {
            const auto limit = std::chrono::seconds(gone.mostSeconds);
            StartStoreForUploads();
            const auto s3Options = e2e::S3rverAtBuildEndpoint(kBucket, {"BUILDKEY:buildsecret"});
            s3_test::S3rverPeer s3(s3Options);
            const std::string zip = home->File("build.zip");
            // Two parts, so that a multipart upload waits to be aborted.
            fake_store::WritePatternFile(zip, 50 * kMiB + 1);

            const Clock::time_point start = Clock::now();
            const auto after = std::chrono::seconds(8);
            shaped_link::LinkDrop s3Gone(after, std::chrono::seconds(0),
                                         shaped_link::LinkDrop::Kind::kPort, s3Options.port);
            std::optional<shaped_link::LinkDrop> storeGone;
            if (gone.storeGoneToo) {
                storeGone.emplace(after, std::chrono::seconds(0),
                                  shaped_link::LinkDrop::Kind::kPort, e2e::BuildStorePort());
            }
            const e2e::ProcessRun run =
                e2e::RunOrsinel({"upload-pc-build", "-a", "42", "-d", zip, "SLICE"}, limit);
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            std::printf("%s: the run ended %.1f s after the drop\n", gone.name,
                        seconds - std::chrono::duration<double>(after).count());

            ASSERT_TRUE(s3Gone.BeganAt()) << "the upload ended before the server went";
            EXPECT_FALSE(run.timed_out) << "still running after " << limit.count() << " s";
            const std::string output = e2e::UploadOutput(run);
            EXPECT_THAT(output, ::testing::HasSubstr("Post-processing results = failed\n"));
            EXPECT_EQ(run.exit_code, 1);
            if (gone.storeGoneToo) {
                EXPECT_EQ(e2e::StatusReports(*store), "");
                return;
            }
            EXPECT_THAT(output, EndsWith(e2e::Status("Failed to upload file.") +
                                         "\nerrcode:999\n\nerr_info:\n"));
            EXPECT_EQ(e2e::StatusReports(*store), R"({"buildCode":"B-1001","success":false})");
        });
}

}  // namespace
